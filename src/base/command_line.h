// This process's arguments as the kernel holds them, program name first.
#pragma once

#include <string>
#include <vector>

namespace bx {

// Read afresh from /proc/self/cmdline; empty when it cannot be read.
std::vector<std::string> process_arguments();

}  // namespace bx
