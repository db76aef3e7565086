#include "main/events.h"

#include "capture/capture.h"
#include "editor/editor.h"
#include "base/script_quote.h"
#include "main/settings_window.h"
#include "shell/services.h"
#include "updates/updater.h"

namespace bx {

Status register_shortcut(shell::App& app, const std::string& text) {
    auto& service = app.shortcuts();
    auto parsed = service.parse(text);
    if (!parsed) return fail("invalid shortcut \"" + text + "\": " + parsed.error());
    (void)service.unregister_all();
    return service.register_shortcut(text);
}

void shortcut_handler(shell::App& app, const std::string& accelerator, shell::ShortcutState state) {
    if (state != shell::ShortcutState::pressed) return;
    auto parsed = app.shortcuts().parse(accelerator);
    if (parsed && parsed->modifiers == 0 && parsed->code == "Escape") end_capture(app);
    else start_capture(app);
}

std::string menu_forward_script(std::string_view action) {
    return "window.__bxMenu && window.__bxMenu(" + quote_script_string(action) + ")";
}

void menu_event_handler(shell::App& app, const std::string& id) {
    if (id.size() < 2 || id.compare(0, 2, "m-") != 0) return;
    if (id == "m-quit") {
        app.exit(0);
    } else if (id == "m-open") {
        pick_image_for_editor(app);
    } else if (id == "m-about") {
        open_settings_window(app, "about");
    } else if (id == "m-updates") {
        open_updates_and_check(app);
    } else if (id == "m-capture") {
        start_capture(app);
    } else if (id == "m-settings") {
        open_settings_window(app);
    } else {
        for (const auto& window : app.windows()) {
            auto focused = window->is_focused();
            if (!focused || !*focused) continue;
            if (window->label().rfind("editor-", 0) == 0) (void)window->eval(menu_forward_script(id.substr(2)));
            return;
        }
    }
}

void window_event_handler(shell::App&, const std::string& label, shell::WindowEvent event) {
    if (event != shell::WindowEvent::destroyed) return;
    std::string copy = label;
    if (copy.rfind("editor-", 0) == 0) drop_editor_session(copy);
}

void single_instance_handler(shell::App& app, std::vector<std::string>, std::string) {
    open_settings_window(app);
}

}  // namespace bx
