// The test pattern the screen fixtures paint: its colour changes with every step in x and in y, so a region
// taken from the wrong place, at the wrong scale or of the wrong size does not match it.
#pragma once

#include <cstdint>

namespace bx::testing {

inline std::uint32_t pattern(int x, int y) {
    return (std::uint32_t((x * 7) & 0xff) << 16) | (std::uint32_t((y * 5) & 0xff) << 8) | std::uint32_t((x + y) & 0xff);
}

}  // namespace bx::testing
