// The shortcut parser: an accepted text names a known key.
#include <cstdint>
#include <string_view>

#include "shell/gtk/accelerator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto accel = bx::shell::parse_accelerator(std::string_view(reinterpret_cast<const char*>(data), size));
    if (accel && !bx::shell::find_physical_key(accel->code)) __builtin_trap();
    return 0;
}
