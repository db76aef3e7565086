/*
 * Connects the program to the update facility. FacilityBackend passes each step to the updates
 * functions, and updater_config builds their validated settings from the "updater" plugin entry.
 * check_for_updates and update_install both go through the task lock, and both report through the
 * shared status record and the pending offer. A check that meets a begun install returns the
 * record without asking the server. An offer found by a check opens the update window; an
 * automatic one waits while a capture is under way. The command table gives the front end status,
 * check, install, window and skip.
 */
#include "updates/updater.h"

#include <cstdio>
#include <mutex>

#include "app/app_state.h"
#include "base/ascii.h"
#include "shell/services.h"

namespace bx {
Result<std::optional<updates::UpdateOffer>> FacilityBackend::check(const updates::UpdaterConfig& config) {
    return updates::check_for_update(config);
}

Result<std::vector<std::uint8_t>> FacilityBackend::download(const updates::UpdaterConfig& config,
                                                            const updates::UpdateOffer& offer,
                                                            const updates::ProgressFn& progress,
                                                            const std::function<void()>& finished) {
    return updates::download_package(config, offer, progress, finished);
}

Status FacilityBackend::verify(const updates::UpdaterConfig& config, const updates::UpdateOffer& offer,
                               const std::vector<std::uint8_t>& package) {
    return updates::verify_package(config, offer, package);
}

Status FacilityBackend::check_install_target() { return updates::check_install_target(""); }

Status FacilityBackend::install(const std::vector<std::uint8_t>& package, const updates::InstallTarget& target) {
    return updates::install_package(package, target);
}

// The throttle in update_install reads time through this virtual call, so the backend supplies its
// clock.
std::chrono::steady_clock::time_point FacilityBackend::now() { return std::chrono::steady_clock::now(); }

// A missing "endpoints" key defaults to an empty array and fails like ["a", "b"], which has the
// wrong size. A missing "pubkey", "install_mode" or "ca_file" becomes an empty string.
// validate_config makes the final decision, and its error text is passed on unchanged.
Result<updates::UpdaterConfig> updater_config(shell::App& app) {
    Json settings = app.plugin_settings("updater");
    if (!settings.is_object()) return fail("invalid updater configuration: no updater settings");
    auto endpoints = settings.value("endpoints", Json::array());
    if (!endpoints.is_array() || endpoints.size() != 1 || !endpoints[0].is_string())
        return fail("invalid updater configuration: expected one endpoint");
    updates::UpdaterConfig config;
    config.endpoint = endpoints[0].get<std::string>();
    config.public_key = settings.value("pubkey", "");
    config.install_mode = settings.value("install_mode", "");
    config.ca_file = settings.value("ca_file", "");
    config.current_version = running_version_text(app);
    config.platform_key = updates::default_platform_key();
    if (auto ok = updates::validate_config(config); !ok) return fail(ok.error());
    return config;
}

// Matches on the lowercased text, and the first rule that hits wins. "Connect status 500" hits
// "connect" before "status", so it reads as a network problem. "HTTP status 404" gives the server
// message. "Bad signature: timed out" reports verification. Text that matches nothing is shown raw
// after "Update failed: ".
std::string friendly_update_error(const std::string& text) {
    const std::string l = ascii_lower(text);
    if (l.find("signature") != std::string::npos) return "The update couldn't be verified, so it wasn't installed.";
    for (const char* word : {"dns", "connect", "timed out", "network"})
        if (l.find(word) != std::string::npos)
            return "Couldn't reach the update server. Check your internet connection.";
    for (const char* word : {"404", "status", "json"})
        if (l.find(word) != std::string::npos) return "The update server isn't available right now. Try again later.";
    return "Update failed: " + text;
}

// ------------------------------------------------------------------------------------------- checks

UpdateStatus check_for_updates(shell::App& app, bool interactive) {
    // The hold lasts until the function returns, so two checks never overlap. A check started
    // during an install returns early without making a request.
    auto& updater = app.state<Updates>();
    // During an install no request is made: the record, which shows the download, is the answer.
    auto task = updater.task_lock.for_check();
    // The hold is empty only when an install has begun. The state test covers a record already in
    // an install state. In both cases the caller gets the record as it stands.
    if (!task || installing_update(updater.status.snapshot().state)) return updater.status.snapshot();

    // An automatic check leaves the record alone until it has a result, so a background check does
    // not flash "checking".
    if (interactive) updater.status.change(app, StatusChange().state(UpdateState::checking).message(std::nullopt));

    // The outcome starts out failed so that a configuration error takes the same failure path as a
    // failed request.
    Result<std::optional<updates::UpdateOffer>> outcome = fail("");
    if (auto config = updater_config(app); !config) outcome = fail(config.error());
    else outcome = updater.backend->check(*config);

    if (!outcome) {
        std::fprintf(stderr, "update check failed: %s\n", outcome.error().c_str());
        if (interactive) {
            updater.status.change(
                app, StatusChange().state(UpdateState::error).message(friendly_update_error(outcome.error())));
        } else if (updater.status.snapshot().state == UpdateState::checking) {
            updater.status.change(app, StatusChange().state(UpdateState::idle));
        }
        return updater.status.snapshot();
    }
    // With no offer, the pending offer and every offer field are cleared, so nothing of an earlier
    // offer stays in the record.
    if (!outcome->has_value()) {
        updater.set_pending_offer(std::nullopt);
        updater.status.change(app, StatusChange()
                                       .state(UpdateState::up_to_date)
                                       .version(std::nullopt)
                                       .notes(std::nullopt)
                                       .date(std::nullopt)
                                       .message(std::nullopt));
        return updater.status.snapshot();
    }

    const updates::UpdateOffer offer = **outcome;
    // Notes that is_blank accepts, such as "   ", are stored as no notes.
    const bool has_text = offer.notes && !is_blank(*offer.notes);
    updater.status.change(app, StatusChange()
                                   .state(UpdateState::available)
                                   .version(offer.version)
                                   .notes(has_text ? offer.notes : std::nullopt)
                                   .date(offer.date)
                                   .message(std::nullopt));
    updater.set_pending_offer(offer);
    std::string skipped;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        // The skipped version is copied out so the settings lock is not held while the window is
        // scheduled.
        skipped = state.settings.skipped_version;
    }
    // Suppose the skipped version is "1.4.0" and the offer is "1.4.0". An automatic check then
    // opens no window, but the record still shows the offer as available. An interactive check
    // always opens the window.
    if (interactive || offer.version != skipped) run_update_ui_when_idle(app, interactive);
    return updater.status.snapshot();
}

namespace {
// The setting is reread every round, so switching it takes effect at the next round. The round
// reschedules itself every check_interval (21600 s, six hours), whether or not it checked and
// whatever the check returned.
void auto_update_round(shell::App& app) {
    bool enabled;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        enabled = state.settings.auto_check_updates;
    }
    if (enabled) (void)check_for_updates(app, false);
    app.spawn_after(check_interval, [&app] { auto_update_round(app); });
}
}  // namespace

void auto_update_loop(shell::App& app) {
    // The first round runs first_check_delay (20 s) after the loop starts. After that, each round
    // schedules the next.
    app.spawn_after(first_check_delay, [&app] { auto_update_round(app); });
}

void check_unless_available(shell::App& app) {
    // When an offer is already shown, no check is run, so the record keeps that offer instead of
    // passing back through checking.
    if (app.state<Updates>().status.snapshot().state == UpdateState::available) return;
    (void)check_for_updates(app, true);
}

// ----------------------------------------------------------------------------------- window and pop-up

void show_update_window(shell::App& app) {
    // The window label is unique, so an existing window is brought forward instead of opening a
    // second one.
    if (auto window = app.get_window(updater_window_label)) {
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
        return;
    }
    auto window = app.create_window({.label = updater_window_label,
                                     .url = "update.html",
                                     .title = "Brevix Update",
                                     .width = 460,
                                     .height = 340,
                                     .center = true,
                                     .resizable = false,
                                     .minimizable = false,
                                     .maximizable = false});
    // A window that cannot be created is only logged; the caller gets no error.
    if (!window) {
        std::fprintf(stderr, "update window: %s\n", window.error().c_str());
        return;
    }
    (void)(*window)->set_focus();
}

void run_update_ui_when_idle(shell::App& app, bool interactive) {
    auto& updater = app.state<Updates>();
    // An interactive request always shows the window. An automatic offer waits while
    // capture_under_way() is true.
    if (interactive || !updater.capture_under_way()) {
        app.run_on_main([&app] { show_update_window(app); });
        return;
    }
    // The retry keeps going every popup_retry_delay (30 s) only while the record still shows
    // available, so an install, an error or an up-to-date result stops it. It reruns as
    // non-interactive, so it keeps waiting for the capture.
    app.spawn_after(popup_retry_delay, [&app, &updater] {
        if (updater.status.snapshot().state == UpdateState::available) run_update_ui_when_idle(app, false);
    });
}

void open_updates_and_check(shell::App& app) {
    app.run_on_main([&app] { show_update_window(app); });
    // The window opens at once on the main thread. The check runs as a spawned task because it can
    // wait on the task lock and the network.
    app.spawn([&app] { check_unless_available(app); });
}

// ------------------------------------------------------------------------------------ install and skip

bool ProgressThrottle::step(std::uint64_t piece, std::optional<std::uint64_t> total,
                            std::chrono::steady_clock::time_point now) {
    // received counts every piece, even when nothing is emitted. A clock that reads earlier than
    // last counts as zero elapsed time. Example: last is 0 ms and pieces arrive at 50 ms and 120
    // ms. Only the second emits, and last becomes 120. If received then reaches a total of 1000
    // exactly at 130 ms, that also emits. If received overshoots the total, only timing emits.
    received += piece;
    auto elapsed = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    bool emit = elapsed > std::chrono::milliseconds(100) || (total && received == *total);
    if (emit) last = now;
    return emit;
}

std::string update_install(shell::App& app) {
    auto& updater = app.state<Updates>();
    // The hold is never released on success, because a successful install ends the process.
    // Waiting checks are let through by install_begun instead.
    auto task = updater.task_lock.for_install();
    const std::optional<updates::UpdateOffer> offer = updater.pending_offer();
    if (!offer) return "No update is ready. Check for updates first.";

    updater.status.change(
        app, StatusChange().state(UpdateState::downloading).downloaded(0).total(std::nullopt).message(std::nullopt));
    // This follows the status change so that a check which stops waiting returns a record that
    // already shows the download.
    updater.task_lock.install_begun();
    auto& backend = *updater.backend;
    ProgressThrottle throttle{backend.now()};

    // Every failure puts the record into the error state and returns the same friendly text that
    // it shows.
    auto failed = [&](const std::string& text) {
        std::string friendly = friendly_update_error(text);
        updater.status.change(app, StatusChange().state(UpdateState::error).message(friendly));
        return friendly;
    };
    auto config = updater_config(app);
    if (!config) return failed(config.error());
    // The folder is tested before the download, so a folder that cannot be written fails without
    // fetching anything.
    if (auto writable = backend.check_install_target(); !writable) return failed(writable.error());
    auto package = backend.download(
        *config, *offer,
        [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
            if (!throttle.step(piece, total, backend.now())) return;
            // Each emitted change carries the running byte count and the announced total, if there
            // is one.
            updater.status.change(app, StatusChange().downloaded(throttle.received).total(total));
        },
        [&] { updater.status.change(app, StatusChange().state(UpdateState::installing)); });
    if (!package) return failed(package.error());
    if (auto ok = backend.verify(*config, *offer, *package); !ok) return failed(ok.error());
    updates::InstallTarget target;
    // As a normal quit does: our clipboard content outlives us only if a clipboard manager takes it now.
    target.before_exit = [&app] { (void)app.run_on_main_wait([&app] { app.clipboard().store(); }); };
    auto installed = backend.install(*package, target);
    // install returns only on failure. An ok result is still reported: friendly_update_error turns
    // it into "Update failed: the update did not start".
    return failed(installed ? std::string("the update did not start") : installed.error());
}

Status update_skip(shell::App& app) {
    auto snapshot = app.state<Updates>().status.snapshot();
    // With no offered version in the record there is nothing to skip, and the call succeeds
    // without writing.
    if (!snapshot.version) return {};
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.settings_mutex);
    // The settings lock is held through the file write, so the stored settings and the file hold
    // the same skipped version.
    state.settings.skipped_version = *snapshot.version;
    return write_settings_file(state.settings);
}

// ------------------------------------------------------------------------------------------- commands

void add_update_commands(CommandTable& table) {
    using shell::Reply;
    table.add("update_status", Runs::synchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        auto snapshot = app.state<Updates>().status.snapshot();
        // The running version is filled into a copy of the record on each call.
        snapshot.current = running_version_text(app);
        respond(Reply::ok(update_status_json(snapshot)));
    });
    table.add("update_check", Runs::asynchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        respond(Reply::ok(update_status_json(check_for_updates(app, true))));
    });
    table.add("update_install", Runs::asynchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        // update_install only returns when the install did not end the process, so this command
        // can only reply with a failure.
        respond(Reply::fail(update_install(app)));
    });
    table.add("update_open_window", Runs::asynchronous,
              [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
                  app.run_on_main([&app] { show_update_window(app); });
                  // The reply is sent without waiting for the window to open.
                  respond(Reply::ok(nullptr));
              });
    table.add("update_skip", Runs::synchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        auto written = update_skip(app);
        respond(written ? Reply::ok(nullptr) : Reply::fail(written.error()));
    });
}

}  // namespace bx
