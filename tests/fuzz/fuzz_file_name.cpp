// The file-name template at a fixed instant: the stem is never empty and never holds a path separator.
#include <cstdint>
#include <string>
#include <string_view>

#include "output/file_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    // Width and height are 24-bit little-endian values from bytes 0..2 and 3..5, so each is at
    // most 16777215.
    const std::uint32_t width = data[0] | data[1] << 8 | std::uint32_t(data[2]) << 16;
    const std::uint32_t height = data[3] | data[4] << 8 | std::uint32_t(data[5]) << 16;
    const std::string_view pattern(reinterpret_cast<const char*>(data) + 8, size - 8);
    bx::LocalTime time;
    // Bytes 6 and 7 feed every time field; for example 50 and 13 give 2000, month 2, day 14,
    // 02:13:50.150.
    time.year = 1900 + data[6] * 2;
    time.month = 1 + data[7] % 12;
    time.day = 1 + data[7] % 31;
    time.hour = data[6] % 24, time.minute = data[7] % 60, time.second = data[6] % 60;
    time.millisecond = data[6] * 3;
    const std::string stem = bx::expand_file_name_at(pattern, width, height, time);
    if (stem.empty() || stem.find('/') != std::string::npos) __builtin_trap();
    (void)bx::preview_file_name_at(pattern, data[7] & 1 ? "jpg" : "png", time);
    return 0;
}
