// This process's arguments as the kernel holds them, program name first, its working folder and its own
// path.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace bx {

// Read afresh from /proc/self/cmdline; empty when it cannot be read.
std::vector<std::string> process_arguments();

// The working folder as the shell that started us names it: $PWD, which keeps the symbolic links the
// user went through, when it is this folder; else its real path ("/" when even that cannot be read).
std::string working_folder();

// The running program's absolute path (/proc/self/exe), for entries that start it again. A program
// replaced on disk since it started reads "<path> (deleted)".
Result<std::string> running_executable();

}  // namespace bx
