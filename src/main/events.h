// The global shortcut's registration and the handlers of shortcut, menu, window and second-start events
// (declared in main/handlers.h).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "main/handlers.h"
#include "shell/services.h"

namespace bx {

// Makes the text the one global shortcut: parse ("invalid shortcut \"{}\": {}" when refused, nothing
// changed), unregister everything, register. Main thread.
Status register_shortcut(shell::App& app, const std::string& text);

// Keeps why the live shortcut is not active for the settings page; empty: it is. Main thread.
void note_shortcut_error(shell::App& app, std::string error);

// A live shortcut that could not be set up: kept for the settings page, and told to the user at once
// through a desktop notification (the message box where no notification service takes it), whose click
// opens the settings. Main thread.
void report_shortcut_problem(shell::App& app, const std::string& error);

// Registers the live shortcut again while it is not active, since the program that held it may have let
// go: the settings window opening is such a moment. Main thread.
void retry_shortcut(shell::App& app);

// For a shortcut service whose desktop answers after the registration returned: an unavailable status is
// reported as a problem (once, until it changes), any other clears it. Main thread.
void shortcut_status_changed(shell::App& app, const shell::ShortcutStatus& status);

// Asks the desktop, on a worker, whether Brevix may read the screen, and keeps the answer for the settings
// page. No capture path at all is said at once: a line on standard error and a notification (else a
// message box).
void check_screen_access(shell::App& app);
const char* screen_access_name(shell::ScreenAccess access);

// The notification's texts.
std::string shortcut_problem_title();
std::string shortcut_problem_text(const std::string& error);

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
