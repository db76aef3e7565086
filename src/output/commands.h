// The output area's command: `preview_file_name` (pattern, format) → example file name as a JSON string.
#pragma once

#include "app/command_table.h"

namespace bx {

void add_output_commands(CommandTable& table);

}  // namespace bx
