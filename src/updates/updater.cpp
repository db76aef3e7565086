#include "updates/updater.h"

#include <cstdio>
#include <mutex>

#include "capture/capture.h"
#include "app/app_state.h"
#include "base/ascii.h"
#include "shell/services.h"

namespace bx {
namespace {

// One check or install at a time. Blocking a worker while waiting is fine: the pool is sized for it.
std::mutex& update_task_lock() {
    static std::mutex m;
    return m;
}

struct PendingUpdate {
    std::mutex mutex;
    std::optional<updates::UpdateOffer> offer;
};
PendingUpdate& pending_update() {
    static PendingUpdate p;
    return p;
}

}  // namespace

UpdaterBackend& updater_backend() {
    static UpdaterBackend backend{
        updates::check_for_update,
        updates::download_package,
        updates::verify_package,
        [] { return updates::check_install_target(""); },
        updates::install_package,
    };
    return backend;
}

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

std::string friendly_update_error(const std::string& text) {
    const std::string l = ascii_lower(text);
    if (l.find("signature") != std::string::npos) return "The update couldn't be verified, so it wasn't installed.";
    for (const char* word : {"dns", "connect", "timed out", "network"})
        if (l.find(word) != std::string::npos)
            return "Couldn't reach the update server. Check your internet connection.";
    for (const char* word : {"404", "status", "json"})
        if (l.find(word) != std::string::npos)
            return "The update server isn't available right now. Try again later.";
    return "Update failed: " + text;
}

// ------------------------------------------------------------------------------------------- checks

UpdateStatus check_for_updates(shell::App& app, bool interactive) {
    std::lock_guard task(update_task_lock());
    auto before = update_status_snapshot();
    if (before.state == "downloading" || before.state == "installing") return update_status_snapshot();

    if (interactive) change_update_status(app, StatusChange().state("checking").message(std::nullopt));

    Result<std::optional<updates::UpdateOffer>> outcome = fail("");
    if (auto config = updater_config(app); !config) outcome = fail(config.error());
    else outcome = updater_backend().check(*config);

    if (!outcome) {
        std::fprintf(stderr, "update check failed: %s\n", outcome.error().c_str());
        if (interactive) {
            change_update_status(app, StatusChange().state("error").message(friendly_update_error(outcome.error())));
        } else if (update_status_snapshot().state == "checking") {
            change_update_status(app, StatusChange().state("idle"));
        }
        return update_status_snapshot();
    }
    if (!outcome->has_value()) {
        {
            std::lock_guard lock(pending_update().mutex);
            pending_update().offer.reset();
        }
        change_update_status(app, StatusChange()
                                        .state("up-to-date")
                                        .version(std::nullopt)
                                        .notes(std::nullopt)
                                        .date(std::nullopt)
                                        .message(std::nullopt));
        return update_status_snapshot();
    }

    const updates::UpdateOffer offer = **outcome;
    const bool has_text = offer.notes && !is_blank(*offer.notes);
    change_update_status(app, StatusChange()
                                    .state("available")
                                    .version(offer.version)
                                    .notes(has_text ? offer.notes : std::nullopt)
                                    .date(offer.date)
                                    .message(std::nullopt));
    {
        std::lock_guard lock(pending_update().mutex);
        pending_update().offer = offer;
    }
    std::string skipped;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        skipped = state.settings.skipped_version;
    }
    if (interactive || offer.version != skipped) run_update_ui_when_idle(app, interactive);
    return update_status_snapshot();
}

namespace {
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
    app.spawn_after(first_check_delay, [&app] { auto_update_round(app); });
}

void check_unless_available(shell::App& app) {
    if (update_status_snapshot().state == "available") return;
    (void)check_for_updates(app, true);
}

// ----------------------------------------------------------------------------------- window and pop-up

void show_update_window(shell::App& app) {
    if (auto window = app.get_window(updater_window_label)) {
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
        return;
    }
    shell::WindowOptions options;
    options.label = updater_window_label;
    options.url = "update.html";
    options.title = "Brevix Update";
    options.width = 460;
    options.height = 340;
    options.resizable = false;
    options.minimizable = false;
    options.maximizable = false;
    options.center = true;
    auto window = app.create_window(options);
    if (!window) {
        std::fprintf(stderr, "update window: %s\n", window.error().c_str());
        return;
    }
    (void)(*window)->set_focus();
}

void run_update_ui_when_idle(shell::App& app, bool interactive) {
    if (interactive || !capture_under_way(app)) {
        app.run_on_main([&app] { show_update_window(app); });
        return;
    }
    app.spawn_after(popup_retry_delay, [&app] {
        if (update_status_snapshot().state == "available") run_update_ui_when_idle(app, false);
    });
}

void open_updates_and_check(shell::App& app) {
    app.run_on_main([&app] { show_update_window(app); });
    app.spawn([&app] { check_unless_available(app); });
}

// ------------------------------------------------------------------------------------ install and skip

bool ProgressThrottle::step(std::uint64_t piece, std::optional<std::uint64_t> total,
                            std::chrono::steady_clock::time_point now) {
    received += piece;
    auto elapsed = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    bool emit = elapsed > std::chrono::milliseconds(100) || (total && received == *total);
    if (emit) last = now;
    return emit;
}

std::string update_install(shell::App& app) {
    std::lock_guard task(update_task_lock());
    std::optional<updates::UpdateOffer> offer;
    {
        std::lock_guard lock(pending_update().mutex);
        offer = pending_update().offer;
    }
    if (!offer) return "No update is ready. Check for updates first.";

    change_update_status(app, StatusChange().state("downloading").downloaded(0).total(std::nullopt).message(std::nullopt));
    auto& backend = updater_backend();
    ProgressThrottle throttle{backend.now()};

    auto failed = [&](const std::string& text) {
        std::string friendly = friendly_update_error(text);
        change_update_status(app, StatusChange().state("error").message(friendly));
        return friendly;
    };
    auto config = updater_config(app);
    if (!config) return failed(config.error());
    if (auto writable = backend.check_install_target(); !writable) return failed(writable.error());
    auto package = backend.download(
        *config, *offer,
        [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
            if (!throttle.step(piece, total, backend.now())) return;
            change_update_status(app, StatusChange().downloaded(throttle.received).total(total));
        },
        [&] { change_update_status(app, StatusChange().state("installing")); });
    if (!package) return failed(package.error());
    if (auto ok = backend.verify(*config, *offer, *package); !ok) return failed(ok.error());
    updates::InstallTarget target;
    // As a normal quit does: our clipboard content outlives us only if a clipboard manager takes it now.
    target.before_exit = [&app] { (void)app.run_on_main_wait([&app] { app.clipboard().store(); }); };
    auto installed = backend.install(*package, target);
    return failed(installed ? std::string("the update did not start") : installed.error());
}

Status update_skip(shell::App& app) {
    auto snapshot = update_status_snapshot();
    if (!snapshot.version) return {};
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.settings_mutex);
    state.settings.skipped_version = *snapshot.version;
    return write_settings_file(state.settings);
}

void reset_pending_update_for_tests() {
    std::lock_guard lock(pending_update().mutex);
    pending_update().offer.reset();
}

// ------------------------------------------------------------------------------------------- commands

void add_update_commands(CommandTable& table) {
    using shell::Reply;
    table.add("update_status", Runs::synchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        auto snapshot = update_status_snapshot();
        snapshot.current = running_version_text(app);
        respond(Reply::ok(update_status_json(snapshot)));
    });
    table.add("update_check", Runs::asynchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        respond(Reply::ok(update_status_json(check_for_updates(app, true))));
    });
    table.add("update_install", Runs::asynchronous,
              [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
                  respond(Reply::fail(update_install(app)));
              });
    table.add("update_open_window", Runs::asynchronous,
              [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
                  app.run_on_main([&app] { show_update_window(app); });
                  respond(Reply::ok(nullptr));
              });
    table.add("update_skip", Runs::synchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        auto written = update_skip(app);
        respond(written ? Reply::ok(nullptr) : Reply::fail(written.error()));
    });
}

}  // namespace bx
