#include "main/handlers.h"

namespace bx {

void menu_event_handler(shell::App&, const std::string&) {}
void window_event_handler(shell::App&, const std::string&, shell::WindowEvent) {}
void single_instance_handler(shell::App&, std::vector<std::string>, std::string) {}
void shortcut_handler(shell::App&, const std::string&, shell::ShortcutState) {}

}  // namespace bx
