// The application's own commands: identity, settings, settings window, folder, web site and quit.
#include "main/commands.h"

#include <mutex>

#include "app/app_state.h"
#include "base/utf8.h"
#include "main/app_context.h"
#include "main/events.h"
#include "main/router.h"
#include "main/settings_window.h"
#include "main/tray_menu.h"
#include "output/output.h"
#include "shell/services.h"

namespace bx {

using shell::App;
using shell::Invocation;
using shell::Reply;
using shell::Responder;

// Goes through the settings file's own JSON writer, so the page sees exactly the fields the file
// stores.
Json settings_to_json(const Settings& settings) { return Json::parse(write_settings_json(settings)); }

// Steps run in order: register the shortcut, write the file, switch autostart, set the tray, and
// only then publish to the live settings. A failure returns before publishing, so a failed save
// leaves the live settings as they were.
Result<Settings> save_settings(App& app, Settings incoming) {
    Settings next = normalize_settings(std::move(incoming));
    auto& state = app.state<AppState>();
    std::string old_shortcut;
    {
        std::lock_guard lock(state.settings_mutex);
        old_shortcut = state.settings.shortcut;
        // The page never edits these two; its copies may be stale (a version skipped meanwhile).
        next.skipped_version = state.settings.skipped_version;
        next.first_run_done = state.settings.first_run_done;
    }

    // Compared with the live shortcut, not with the page's copy, which may be stale.
    const bool shortcut_changed = next.shortcut != old_shortcut;
    auto note_shortcut = [&](const Status& st) { note_shortcut_error(app, st.error()); };
    // After a later step fails, the registered shortcut goes back to the one the live settings name.
    auto restore_shortcut = [&] {
        // Its status goes through note_shortcut, so a failed re-registration is recorded as the
        // shortcut error.
        if (shortcut_changed) note_shortcut(register_shortcut(app, old_shortcut));
    };
    if (shortcut_changed) {
        if (Status st = register_shortcut(app, next.shortcut); !st) {
            restore_shortcut();
            return fail(st.error());
        }
        // An empty status clears any shortcut error recorded earlier.
        note_shortcut({});
    } else if (!shortcut_registered(app)) {
        // The same shortcut once more is a retry of one that could not be registered; a save that changes
        // nothing else must not look like it worked.
        Status st = register_shortcut(app, next.shortcut);
        note_shortcut(st);
        // Fails only when the save changes nothing else; with other changes the save goes on and
        // the shortcut error stays noted.
        if (!st && next == state.settings_copy()) return fail(st.error());
    }

    if (Status st = write_settings_file(next); !st) {
        restore_shortcut();
        return fail(st.error());
    }

    // When autostart's state cannot be read, this step is skipped and the save goes on.
    if (auto enabled = app.autostart().is_enabled(); enabled) {
        Status st;
        if (next.autostart && !*enabled) st = app.autostart().enable();
        else if (!next.autostart && *enabled) st = app.autostart().disable();
        if (!st) {
            restore_shortcut();
            return fail(st.error());
        }
    }

    set_tray_visible(app, next.show_tray_icon);

    // The live settings get a clone, and the caller gets next itself, as normalized and with the
    // two kept fields.
    Settings copy = clone_settings(next);
    {
        std::lock_guard lock(state.settings_mutex);
        state.settings = std::move(copy);
    }
    return next;
}

// Registered means no shortcut error is recorded.
bool shortcut_registered(App& app) {
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.settings_mutex);
    return state.shortcut_error.empty();
}

namespace {

// The route as the settings page names it.
const char* route_name(shell::ShortcutRoute route) {
    switch (route) {
        case shell::ShortcutRoute::grabbed: return "grabbed";
        case shell::ShortcutRoute::desktop_binding: return "desktop_binding";
        case shell::ShortcutRoute::user_binding: return "user_binding";
        case shell::ShortcutRoute::unavailable: return "unavailable";
    }
    // Reached only for a value outside the listed enumerators.
    return "unavailable";
}

}  // namespace

// Notices come in a fixed order: settings file, shortcut error, shortcut route, missing tray,
// screen access. The lock is taken twice and released while the shortcut and tray services are
// asked.
Json settings_notices(App& app) {
    Json notices = Json::array();
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        if (!state.settings_file_problem.empty())
            notices.push_back(Json{{"kind", "settings-file"}, {"text", state.settings_file_problem}});
        if (!state.shortcut_error.empty())
            notices.push_back(
                Json{{"kind", "shortcut"}, {"text", "This shortcut is not active: " + state.shortcut_error}});
    }
    // Asked outside the lock: the services may ask the desktop.
    if (const shell::ShortcutStatus status = app.shortcuts().status(); status.route != shell::ShortcutRoute::grabbed)
        notices.push_back(
            Json{{"kind", "shortcut-route"}, {"route", route_name(status.route)}, {"text", status.detail}});
    // Only a definite "no tray host" adds this notice.
    if (app.tray().host_available() == false) notices.push_back(Json{{"kind", "no-tray"}, {"text", ""}});
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        // Any value other than "allowed" gives a notice carrying the access value and its text.
        if (state.screen_access != "allowed")
            notices.push_back(
                Json{{"kind", "screen-access"}, {"access", state.screen_access}, {"text", state.screen_access_text}});
    }
    return notices;
}

namespace {

template <class F>
void sync(CommandTable& table, const char* name, F&& body) {
    table.add(name, Runs::synchronous, std::forward<F>(body));
}

// A copy taken under the lock, so callers never hold the settings mutex.
std::string live_save_dir(App& app) {
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.settings_mutex);
    return state.settings.save_dir;
}

}  // namespace

// Every command here is registered as synchronous.
void add_app_commands(CommandTable& table) {
    sync(table, "quit_app", [](App& app, Invocation&&, Responder respond) {
        // Exit is requested before the reply is sent.
        app.exit(0);
        respond(Reply::ok(nullptr));
    });
    sync(table, "app_version", [](App& app, Invocation&&, Responder respond) { respond(Reply::ok(app.version())); });
    sync(table, "platform_name", [](App&, Invocation&&, Responder respond) { respond(Reply::ok("linux")); });
    // Whether a capture may read the screen, as the desktop said at start: allowed, will_ask, refused or
    // no_capture_path, with the words for the person.
    sync(table, "screen_access", [](App& app, Invocation&&, Responder respond) {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        respond(Reply::ok(Json{{"access", state.screen_access}, {"text", state.screen_access_text}}));
    });
    // Both answer at once without asking the desktop: the request always reports true, and the
    // preferences command does nothing.
    sync(table, "request_screen_access", [](App&, Invocation&&, Responder respond) { respond(Reply::ok(true)); });
    sync(table, "open_screen_prefs", [](App&, Invocation&&, Responder respond) { respond(Reply::ok(nullptr)); });
    // Only checks that the action argument reads as a string; no action is carried out.
    sync(table, "native_edit", [](App&, Invocation&& call, Responder respond) {
        auto action = arg_string(call, "action");
        if (!action) return respond(Reply::fail(action.error()));
        respond(Reply::ok(nullptr));
    });
    sync(table, "get_settings", [](App& app, Invocation&&, Responder respond) {
        respond(Reply::ok(settings_to_json(app.state<AppState>().settings_copy())));
    });
    sync(table, "save_settings", [](App& app, Invocation&& call, Responder respond) {
        auto settings = arg_settings(call, "settings");
        if (!settings) return respond(Reply::fail(settings.error()));
        auto saved = save_settings(app, std::move(settings).value());
        if (!saved) return respond(Reply::fail(saved.error()));
        // The reply carries the settings as saved, which may differ from what the page sent after
        // normalization.
        respond(Reply::ok(settings_to_json(*saved)));
    });
    sync(table, "settings_notices",
         [](App& app, Invocation&&, Responder respond) { respond(Reply::ok(settings_notices(app))); });
    sync(table, "pick_save_dir", [](App& app, Invocation&& call, Responder respond) {
        // Opens as a child of the calling window, starting in the live save folder; a cancelled
        // pick answers null.
        app.dialogs().pick_folder(call.window_label, "Choose screenshot folder", live_save_dir(app),
                                  [respond](std::optional<std::string> picked) {
                                      // The folder setting is text: a name that is not UTF-8 could only be
                                      // stored as another folder's.
                                      respond(picked && utf8::valid(*picked) ? Reply::ok(*picked) : Reply::ok(nullptr));
                                  });
    });
    sync(table, "open_save_dir", [](App& app, Invocation&&, Responder respond) {
        Status opened = open_folder(app, live_save_dir(app));
        respond(opened ? Reply::ok(nullptr) : Reply::fail(opened.error()));
    });
    sync(table, "open_settings", [](App& app, Invocation&&, Responder respond) {
        open_settings_window(app);
        respond(Reply::ok(nullptr));
    });
    // Whether the launcher could be started is ignored; the reply is always ok.
    sync(table, "open_website", [](App& app, Invocation&&, Responder respond) {
        (void)app.dialogs().spawn_detached({"xdg-open", web_address()});
        respond(Reply::ok(nullptr));
    });
}

}  // namespace bx
