// In-memory image encoders used by the file writer and the clipboard. Both take 8-bit RGBA rows,
// top-down without gaps, and never change them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace bx {

using EncodedBytes = std::vector<std::uint8_t>;

struct PngOptions {
    // Worker threads for filtering and compression; 0 means one per core. Small images use one.
    unsigned threads = 0;
    // Bytes from the start of one row to the next, at least width × 4; 0 means width × 4. Lets a region of
    // a larger image be encoded in place.
    std::size_t stride = 0;
};

// PNG, 8-bit RGBA, no interlace: signature, IHDR, IDAT chunks, IEND and nothing else. Rows are filtered
// adaptively and compressed at a fast setting in independent strips, one zlib stream overall.
// Fails with "Format error encoding Png:\n{}" for a size PNG cannot hold or memory that cannot be had.
Result<EncodedBytes> encode_png(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                                const PngOptions& options = {});

// Baseline JFIF JPEG of the image flattened onto white: Y/Cb/Cr 4:4:4 (ids 1, 2, 3), the standard
// quantisation tables scaled to `quality` (clamped to 10..100), standard Huffman tables, one scan, no
// restart interval, aspect 1:1, no other markers. Sizes outside 1..65535 fail with the JPEG size text.
Result<EncodedBytes> encode_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                                 std::uint8_t quality);

// A BMP file as image/bmp carries it: 14-byte file header, 124-byte BITMAPV5HEADER (positive height, rows
// bottom-up, 32 bits, bit fields R 00FF0000 G 0000FF00 B 000000FF A FF000000, sRGB, picture intent), then
// B, G, R, A pixels. Fails when the sizes do not fit the format's 32-bit fields.
Result<EncodedBytes> encode_bmp(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

// Whether a width × height image fits the bitmap's 32-bit size fields (encode_bmp also refuses 0 × 0).
bool bmp_fits(std::uint32_t width, std::uint32_t height);

// Checks that width × height × 4 fits in memory arithmetic; the byte count or nothing.
bool rgba_byte_size(std::uint32_t width, std::uint32_t height, std::size_t* bytes);

// --- exposed for tests --------------------------------------------------------------------------------

// One channel of a pixel put onto white: (c × a + 255 × (255 − a)) / 255, fraction dropped.
constexpr std::uint8_t flatten_channel(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((unsigned(c) * a + 255u * (255u - a)) / 255u);
}

// The 64 entries (natural order) of quantisation table 0 (luminance) or 1 (chrominance) at `quality`.
std::vector<std::uint16_t> jpeg_quant_table(int table, std::uint8_t quality);

}  // namespace bx
