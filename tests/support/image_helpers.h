// Decoders and parsers the output tests check written files with.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "base/pixel_image.h"

namespace bx::testing {

using Bytes = std::vector<std::uint8_t>;

// A missing or unreadable file yields empty Bytes, because the stream fails and the iterator
// starts at end.
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline PixelImage make_image(std::uint32_t w, std::uint32_t h, Bytes px) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.pixels = std::make_shared<const Bytes>(std::move(px));
    return img;
}

// Noise with runs and every alpha value, including 0.
inline PixelImage sample_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
    Bytes px(std::size_t(w) * h * 4);
    std::uint32_t s = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < px.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        const std::size_t pixel = i / 4, x = pixel % w, y = pixel / w;
        // Left half flat blocks, right half noise: exercises every filter.
        px[i] = x < w / 2 ? std::uint8_t((x / 8 + y / 8) * 37 + i % 4 * 50) : std::uint8_t(s >> 24);
    }
    return make_image(w, h, std::move(px));
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Splits a PNG into chunks after checking the signature; empty on a malformed file.
inline std::vector<Chunk> png_chunks(const Bytes& file) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Chunk> out;
    if (file.size() < 8 || !std::equal(sig, sig + 8, file.begin())) return {};
    std::size_t p = 8;
    while (p + 12 <= file.size()) {
        std::uint32_t len = std::uint32_t(file[p]) << 24 | file[p + 1] << 16 | file[p + 2] << 8 | file[p + 3];
        if (p + 12 + len > file.size()) return {};
        Chunk c{std::string(file.begin() + p + 4, file.begin() + p + 8),
                Bytes(file.begin() + p + 8, file.begin() + p + 8 + len)};
        std::uint32_t crc = crc32(0, file.data() + p + 4, len + 4);
        std::uint32_t stored = std::uint32_t(file[p + 8 + len]) << 24 | file[p + 9 + len] << 16 |
                               file[p + 10 + len] << 8 | file[p + 11 + len];
        if (crc != stored) return {};
        out.push_back(std::move(c));
        p += 12 + len;
    }
    // Leftover bytes too few for a whole chunk also empty the result, so a truncated tail is never
    // accepted silently.
    return p == file.size() ? out : std::vector<Chunk>{};
}

// ok stays false on any failure. Only decode_png fills error, taking it from libpng's message.
struct Decoded {
    bool ok = false;
    std::uint32_t width = 0, height = 0;
    Bytes pixels;  // RGBA for PNG, RGB for JPEG
    std::string error;
};

// libpng's simplified API reads the header first. Setting format before finish_read makes every
// PNG come out as 8-bit RGBA, and stride 0 packs rows with no padding.
inline Decoded decode_png(const Bytes& file) {
    Decoded d;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
        d.error = img.message;
        return d;
    }
    img.format = PNG_FORMAT_RGBA;
    d.pixels.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, d.pixels.data(), 0, nullptr)) {
        d.error = img.message;
        return d;
    }
    d.ok = true;
    d.width = img.width;
    d.height = img.height;
    return d;
}

// Output is forced to RGB, 3 bytes per pixel, and rows are read one at a time into a packed
// buffer. A bad header returns ok false with error left empty.
inline Decoded decode_jpeg(const Bytes& file) {
    Decoded d;
    jpeg_decompress_struct info{};
    jpeg_error_mgr err{};
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return d;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    d.width = info.output_width;
    d.height = info.output_height;
    d.pixels.resize(std::size_t(d.width) * d.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.pixels.data() + std::size_t(info.output_scanline) * d.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    d.ok = true;
    return d;
}

struct Segment {
    std::uint8_t marker = 0;
    Bytes data;  // without the length field
};

// The marker segments of a JPEG up to and including SOS, then EOI if the file ends with it.
inline std::vector<Segment> jpeg_segments(const Bytes& f) {
    std::vector<Segment> out;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return out;
    out.push_back({0xD8, {}});
    std::size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        std::uint8_t m = f[p + 1];
        std::size_t len = std::size_t(f[p + 2]) << 8 | f[p + 3];
        out.push_back({m, Bytes(f.begin() + p + 4, f.begin() + p + 2 + len)});
        p += 2 + len;
        if (m == 0xDA) break;
    }
    // The early return guarantees at least 4 bytes, so these indexes are in range. EOI is checked
    // at the file's end, wherever the walk stopped.
    if (f[f.size() - 2] == 0xFF && f[f.size() - 1] == 0xD9) out.push_back({0xD9, {}});
    return out;
}

}  // namespace bx::testing
