// The program's command table, composed from every area's commands, and the router the shell calls.
#pragma once

#include "app/command_table.h"
#include "shell/builder.h"

namespace bx {

// Every area's commands. The program holds its table as shared state (`app.state<CommandTable>()`),
// which `invoke_router` routes through.
CommandTable program_command_table();

// This area's commands (application, settings, window and quit).
void add_app_commands(CommandTable& table);

// What this build adds before the program starts: a test build registers its probes and its
// automation-only commands (test_build.cpp); the shipped program adds nothing (shipped_build.cpp).
void add_build_parts(shell::Builder& builder, CommandTable& commands);

}  // namespace bx
