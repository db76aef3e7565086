#include "main/events.h"

#include "app/window_labels.h"
#include "base/script_quote.h"
#include "capture/capture.h"
#include "editor/editor.h"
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

const MenuAction* find_menu_action(std::string_view MenuAction::*id, std::string_view value) {
    for (const MenuAction& action : shared_menu_actions())
        if (action.*id == value) return &action;
    return nullptr;
}

std::string menu_forward_script(std::string_view action) {
    return "window.__bxMenu && window.__bxMenu(" + quote_script_string(action) + ")";
}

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

void window_event_handler(shell::App& app, const std::string& label, shell::WindowEvent event) {
    if (event != shell::WindowEvent::destroyed) return;
    std::string copy = label;
    if (is_editor_label(copy)) drop_editor_session(app, copy);
}

void single_instance_handler(shell::App& app, std::vector<std::string>, std::string) { open_settings_window(app); }

}  // namespace bx
