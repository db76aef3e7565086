/*
 * Sets up the global shortcut, keeps its error, and handles shortcut, menu, window and
 * second-start events. Shared state is `AppState::shortcut_error`, read and written under
 * `settings_mutex`; an empty value means the live shortcut is active. `register_shortcut` failures
 * are stored through `note_shortcut_error`. `retry_shortcut` acts only while an error is stored,
 * and `shortcut_status_changed` reports each new unavailable detail once. Menu ids are looked up
 * in one static table shared by the tray and the application menu; other "m-" ids go to the
 * focused editor page as a script call.
 */
#include "main/events.h"

#include <cstdio>
#include <mutex>

#include "app/app_state.h"
#include "app/window_labels.h"
#include "base/script_quote.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "main/settings_window.h"
#include "main/start_flags.h"
#include "shell/services.h"
#include "updates/updater.h"

namespace bx {

// Parsing comes before unregistering, so a text the service refuses leaves the current
// registration in place. A failed `unregister_all` does not stop the new registration.
Status register_shortcut(shell::App& app, const std::string& text) {
    auto& service = app.shortcuts();
    auto parsed = service.parse(text);
    if (!parsed) return fail("invalid shortcut \"" + text + "\": " + parsed.error());
    (void)service.unregister_all();
    return service.register_shortcut(text);
}

std::string shortcut_problem_title() { return "Capture shortcut not active"; }

std::string shortcut_problem_text(const std::string& error) {
    return "Brevix could not set up its capture shortcut: " + error + ". Open Brevix's settings to try again.";
}

// Only the stored text is changed here. `retry_shortcut` and `shortcut_status_changed` read it
// later under the same mutex.
void note_shortcut_error(shell::App& app, std::string error) {
    auto& state = app.state<AppState>();
    std::lock_guard lock(state.settings_mutex);
    state.shortcut_error = std::move(error);
}

// The error is stored before the notification goes out, so a click that opens the settings finds
// it and `retry_shortcut` tries again. `text` is captured by value because the fallback may run
// after this returns.
void report_shortcut_problem(shell::App& app, const std::string& error) {
    note_shortcut_error(app, error);
    const std::string text = shortcut_problem_text(error);
    app.notifier().notify(
        shortcut_problem_title(), text, [&app] { open_settings_window(app); },
        [&app, text](Status shown) {
            // A failure no one sees is what this is for: without a notification service, the box.
            if (!shown) app.dialogs().message(text);
        });
}

// The shortcut is copied and the lock released before registering, because `note_shortcut_error`
// takes the same lock again. A successful `Status` gives an empty `error()`, which clears the
// record.
void retry_shortcut(shell::App& app) {
    auto& state = app.state<AppState>();
    std::string shortcut;
    {
        std::lock_guard lock(state.settings_mutex);
        if (state.shortcut_error.empty()) return;
        shortcut = state.settings.shortcut;
    }
    note_shortcut_error(app, register_shortcut(app, shortcut).error());  // empty once it works
}

// The stored error works as a "last reported" mark. For example, two unavailable statuses with the
// same detail notify only once, since the second matches the stored text. Any other route clears
// the record, so a later unavailable status is reported again.
void shortcut_status_changed(shell::App& app, const shell::ShortcutStatus& status) {
    if (status.route != shell::ShortcutRoute::unavailable) {
        note_shortcut_error(app, {});
        return;
    }
    std::string error;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.settings_mutex);
        error = state.shortcut_error;
    }
    if (error != status.detail) report_shortcut_problem(app, status.detail);
}

// The return after the switch covers values outside the listed enumerators.
const char* screen_access_name(shell::ScreenAccess access) {
    switch (access) {
        case shell::ScreenAccess::allowed: return "allowed";
        case shell::ScreenAccess::will_ask: return "will_ask";
        case shell::ScreenAccess::refused: return "refused";
        case shell::ScreenAccess::no_capture_path: return "no_capture_path";
    }
    return "allowed";
}

// The desktop is queried on a worker and the answer stored under the lock. Only `no_capture_path`
// is told to the user, with the notification posted to the main thread.
void check_screen_access(shell::App& app) {
    app.spawn([&app] {
        const shell::ScreenAccessState access = app.monitors().access();
        {
            auto& state = app.state<AppState>();
            std::lock_guard lock(state.settings_mutex);
            state.screen_access = screen_access_name(access.access);
            state.screen_access_text = access.text;
        }
        if (access.access != shell::ScreenAccess::no_capture_path) return;
        const std::string text = "Brevix cannot capture the screen here: " + access.text;
        std::fprintf(stderr, "brevix: %s\n", text.c_str());
        app.run_on_main([&app, text] {
            app.notifier().notify(
                "No way to capture the screen", text, [&app] { open_settings_window(app); },
                [&app, text](Status shown) {
                    if (!shown) app.dialogs().message(text);
                });
        });
    });
}

// Only presses count. An unmodified Escape ends a capture; any other accelerator, including one
// that fails to parse, starts one.
void shortcut_handler(shell::App& app, const std::string& accelerator, shell::ShortcutState state) {
    if (state != shell::ShortcutState::pressed) return;
    auto parsed = app.shortcuts().parse(accelerator);
    if (parsed && parsed->modifiers == 0 && parsed->code == "Escape") end_capture(app);
    else start_capture(app);
}

// The array is static, so the returned span stays valid for the whole run.
std::span<const MenuAction> shared_menu_actions() {
    static constexpr MenuAction actions[] = {
        {"capture", "m-capture", [](shell::App& app) { start_capture(app); }},
        {"open-image", "m-open", [](shell::App& app) { pick_image_for_editor(app); }},
        {"settings", "m-settings", [](shell::App& app) { open_settings_window(app); }},
        {"updates", "m-updates", [](shell::App& app) { open_updates_and_check(app); }},
        {"about", "m-about", [](shell::App& app) { open_settings_window(app, "about"); }},
        {"quit", "m-quit", [](shell::App& app) { app.exit(0); }},
    };
    return actions;
}

// The member pointer picks which id column to match (`tray_id` or `app_menu_id`). The first match
// wins, and null means no shared action has that id.
const MenuAction* find_menu_action(std::string_view MenuAction::*id, std::string_view value) {
    for (const MenuAction& action : shared_menu_actions())
        if (action.*id == value) return &action;
    return nullptr;
}

// The guard makes the call do nothing on a page that defines no `__bxMenu`.
std::string menu_forward_script(std::string_view action) {
    return "window.__bxMenu && window.__bxMenu(" + quote_script_string(action) + ")";
}

// Ids without the "m-" prefix are ignored, and shared actions take priority. Otherwise only the
// first focused window is considered, and only an editor gets the forwarded id. For example,
// "m-zoom-in" is forwarded as "zoom-in". Windows whose focus cannot be read are skipped.
void menu_event_handler(shell::App& app, const std::string& id) {
    if (id.size() < 2 || id.compare(0, 2, "m-") != 0) return;
    if (const MenuAction* action = find_menu_action(&MenuAction::app_menu_id, id)) {
        action->run(app);
        return;
    }
    for (const auto& window : app.windows()) {
        auto focused = window->is_focused();
        if (!focused || !*focused) continue;
        if (is_editor_label(window->label())) (void)window->eval(menu_forward_script(id.substr(2)));
        return;
    }
}

// Only destruction matters: an editor window's session is dropped by its label.
void window_event_handler(shell::App& app, const std::string& label, shell::WindowEvent event) {
    if (event != shell::WindowEvent::destroyed) return;
    std::string copy = label;
    if (is_editor_label(copy)) drop_editor_session(app, copy);
}

// A second start with "--capture" is a desktop key binding: it captures instead of showing the settings.
void single_instance_handler(shell::App& app, std::vector<std::string> args, std::string) {
    // The flags are searched across every forwarded argument; the working directory is not used.
    if (start_flags(args).capture) start_capture(app);
    else open_settings_window(app);
}

}  // namespace bx
