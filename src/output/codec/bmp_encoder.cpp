/*
 * Writes a 32-bit uncompressed BMP from top-down RGBA pixels. The output is a 14-byte file header,
 * then a 124-byte info header with explicit channel masks and the sRGB colour space, then the rows
 * stored bottom-up in B, G, R, A byte order. bmp_fits bounds the dimensions so the whole file fits
 * the 32-bit size field, and encode_bmp checks it before allocating anything.
 */
#include <cstring>
#include <new>

#include "output/encoders.h"

namespace bx {
namespace {

// Appends v as `bytes` little-endian bytes and advances p past them; e.g. 0x7C with 4 bytes writes
// 7C 00 00 00.
void put_le(std::uint8_t*& p, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::uint32_t file_header = 14, info_header = 124;

}  // namespace

bool bmp_fits(std::uint32_t width, std::uint32_t height) {
    std::size_t pixel_bytes = 0;
    // Both headers plus the pixels must fit the 32-bit file-size field, and width and height must
    // fit the header's signed 32-bit fields.
    return width <= 0x7FFFFFFFu && height <= 0x7FFFFFFFu && rgba_byte_size(width, height, &pixel_bytes) &&
           pixel_bytes <= 0xFFFFFFFFu - file_header - info_header;
}

Result<EncodedBytes> encode_bmp(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
    if (!rgba || width == 0 || height == 0 || !bmp_fits(width, height)) return fail("image too large for a bitmap");
    const std::size_t pixel_bytes = std::size_t(width) * height * 4;
    EncodedBytes out;
    try {
        out.resize(file_header + info_header + pixel_bytes);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    std::uint8_t* p = out.data();
    *p++ = 'B';
    *p++ = 'M';
    put_le(p, static_cast<std::uint32_t>(out.size()), 4);
    put_le(p, 0, 4);  // reserved
    put_le(p, file_header + info_header, 4);
    put_le(p, info_header, 4);
    put_le(p, width, 4);
    put_le(p, height, 4);  // positive: bottom-up rows
    put_le(p, 1, 2);       // planes
    put_le(p, 32, 2);      // bits per pixel
    put_le(p, 3, 4);       // BI_BITFIELDS
    put_le(p, static_cast<std::uint32_t>(pixel_bytes), 4);
    put_le(p, 0, 4);  // horizontal resolution
    put_le(p, 0, 4);  // vertical resolution
    put_le(p, 0, 4);  // colours used
    put_le(p, 0, 4);  // important colours
    // The masks are read as little-endian 32-bit words, so with bytes stored B, G, R, A, red is
    // 0x00FF0000 and alpha 0xFF000000.
    put_le(p, 0x00FF0000u, 4);
    put_le(p, 0x0000FF00u, 4);
    put_le(p, 0x000000FFu, 4);
    put_le(p, 0xFF000000u, 4);
    put_le(p, 0x73524742u, 4);   // LCS_sRGB
    std::memset(p, 0, 36 + 12);  // end points and gamma, unused with sRGB
    p += 36 + 12;
    put_le(p, 4, 4);  // LCS_GM_IMAGES
    put_le(p, 0, 4);  // profile data
    put_le(p, 0, 4);  // profile size
    put_le(p, 0, 4);  // reserved
    const std::size_t stride = std::size_t(width) * 4;
    for (std::uint32_t y = 0; y < height; ++y) {
        // File row y takes source row height-1-y, so height 3 writes source rows 2, 1, 0.
        const std::uint8_t* src = rgba + std::size_t(height - 1 - y) * stride;
        for (std::size_t x = 0; x < stride; x += 4) {
            // Red and blue swap places to match the masks above.
            p[0] = src[x + 2];
            p[1] = src[x + 1];
            p[2] = src[x + 0];
            p[3] = src[x + 3];
            p += 4;
        }
    }
    return out;
}

}  // namespace bx
