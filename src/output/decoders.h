// PNG files into 8-bit RGBA (every colour type and depth, tRNS applied, no gamma change), beside the
// encoders: the editor opens them, and the clipboard makes its bitmap from the PNG it offers rather than
// keeping the pixels. The size is read from the header first and an image above the limit refused before
// any pixel memory is taken; the pixels are decoded straight into the image's own buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>

#include "base/pixel_image.h"
#include "base/result.h"

namespace bx {

inline constexpr std::uint64_t max_decoded_bytes = 512ull * 1024 * 1024;

// Refuses a decoded size of zero, or one whose RGBA bytes exceed the limit (checked without overflow).
Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t limit = max_decoded_bytes);

// Told how a PNG's decoding goes: `begun` once, when its size is known and its pixel buffer made (the
// image, its rows still to come), then `rows` now and then with how many of the first rows are final (an
// interlaced image's rows are final only at its end, which neither tells).
struct PngProgress {
    std::function<void(const PixelImage&)> begun;
    std::function<void(std::uint32_t rows)> rows;
};

// From an open file, read from its current position.
Result<PixelImage> decode_png(std::FILE* file, std::uint64_t limit = max_decoded_bytes,
                              const PngProgress* progress = nullptr);

// A PNG held in memory, e.g. one built into the program or one offered on the clipboard.
Result<PixelImage> decode_png_bytes(std::span<const std::uint8_t> png, std::uint64_t limit = max_decoded_bytes);

}  // namespace bx
