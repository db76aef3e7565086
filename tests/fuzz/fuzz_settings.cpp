// The settings file reader; whatever it accepts must write back to text it reads the same.
#include <cstdint>
#include <string_view>

#include "base/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto settings = bx::parse_settings_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings) return 0;
    auto again = bx::parse_settings_text(bx::encode_settings_file(*settings));
    if (!again || !(*again == *settings)) __builtin_trap();
    return 0;
}
