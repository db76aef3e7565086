// The capture commands: `start_capture_cmd`, `cancel_capture` (main thread) and `finish_capture`
// (worker job; arguments x, y, w, h, vw, vh in the overlay page's CSS pixels).
#pragma once

#include "app/command_table.h"

namespace bx {

void add_capture_commands(CommandTable& table);

}  // namespace bx
