// The program's handlers, registered with the shell by the program entry.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace bx {

Status app_setup(shell::App& app, bool first_run, bool launched_by_autostart);
bool invoke_router(shell::App& app, shell::Invocation&& call, shell::Responder respond);
void menu_event_handler(shell::App& app, const std::string& id);
void window_event_handler(shell::App& app, const std::string& label, shell::WindowEvent event);
void single_instance_handler(shell::App& app, std::vector<std::string> args, std::string cwd);
void shortcut_handler(shell::App& app, const std::string& accelerator, shell::ShortcutState state);

}  // namespace bx
