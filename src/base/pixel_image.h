// An 8-bit RGBA image in memory: rows top-down without gaps, bytes R, G, B, A.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bx {

// Blocks at least this large (an image, a band of one, an encoding) get memory mappings of their own from
// the allocator, handed back when freed; the program and its web processes both set it.
constexpr std::size_t own_mapping_threshold = 512 * 1024;

struct PixelImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Shared and immutable once made, so handing an image on never copies its pixels.
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;

    std::size_t byte_size() const { return std::size_t(width) * height * 4; }
    const std::uint8_t* data() const { return pixels ? pixels->data() : nullptr; }
};

}  // namespace bx
