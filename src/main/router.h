// The program's command table, composed once from every area's commands, and the router the shell calls.
#pragma once

#include <functional>

#include "app/command_table.h"

namespace bx {

// The program's table: every area's commands.
const CommandTable& command_table();

// This area's commands (application, settings, window and quit).
void add_app_commands(CommandTable& table);

// Commands a build adds beside the areas' own (a test build's helpers for its end-to-end tests); only
// before the table is first used. The shipped program adds none.
void add_extra_commands(std::function<void(CommandTable&)> add);

}  // namespace bx
