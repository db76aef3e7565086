// The global shortcut's registration and the handlers of shortcut, menu, window and second-start events
// (declared in main/handlers.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "main/handlers.h"

namespace bx {

// Makes the text the one global shortcut: parse ("invalid shortcut \"{}\": {}" when refused, nothing
// changed), unregister everything, register. Main thread.
Status register_shortcut(shell::App& app, const std::string& text);

// An action both the tray menu and the application menu offer, under the id each menu gives it.
struct MenuAction {
    std::string_view tray_id;
    std::string_view app_menu_id;
    void (*run)(shell::App& app);
};
std::span<const MenuAction> shared_menu_actions();
const MenuAction* find_menu_action(std::string_view MenuAction::*id, std::string_view value);

// The application-menu action of an id, or the editor action it forwards ("m-zoom-in" -> "zoom-in").
std::string menu_forward_script(std::string_view action);

}  // namespace bx
