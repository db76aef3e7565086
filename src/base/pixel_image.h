// An 8-bit RGBA image in memory: rows top-down without gaps, bytes R, G, B, A.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace bx {

struct PixelImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Shared and immutable once made, so handing an image on never copies its pixels.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;

    std::size_t byte_size() const { return std::size_t(width) * height * 4; }
    const std::uint8_t* data() const { return pixels ? pixels->data() : nullptr; }
};

}  // namespace bx
