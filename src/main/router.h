// The program's command table, composed once from every area's commands, and the router the shell calls.
#pragma once

#include "app/command_table.h"

namespace bx {

// The program's table: every area's commands.
const CommandTable& command_table();

// This area's commands (application, settings, window and quit).
void add_app_commands(CommandTable& table);

}  // namespace bx
