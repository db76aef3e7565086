// The pixels the decoder fixtures were made from.
#pragma once

#include <array>
#include <cstdint>

namespace bx::testing {

inline std::array<std::uint8_t, 4> fixture_pixel(int x, int y) {
    return {static_cast<std::uint8_t>(x * 50 + 5), static_cast<std::uint8_t>(y * 80 + 7),
            static_cast<std::uint8_t>((x + y) * 20 + 11), static_cast<std::uint8_t>(255 - x * 40 - y * 10)};
}

}  // namespace bx::testing
