// PNG files as libpng writes them, for decoder tests: the forms the program's own encoder never makes
// (every row filtered one way, interlaced). Tests that include this link libpng.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bx::testing {

// A PNG of `channels` (3: RGB, 4: RGBA) 8-bit samples whose every row is filtered with `filter` (libpng's
// PNG_FILTER_* mask), `interlace` a PNG_INTERLACE_* method, `chunk` bytes of compressed data to an IDAT
// chunk (0: libpng's own size).
inline std::vector<std::uint8_t> libpng_png(std::uint32_t w, std::uint32_t h, int channels, int filter,
                                            const std::vector<std::uint8_t>& samples,
                                            int interlace = PNG_INTERLACE_NONE, std::size_t chunk = 0) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, 0, filter);
    if (chunk) png_set_compression_buffer_size(png, chunk);
    png_write_info(png, info);
    // An interlaced image is written whole once per pass; libpng takes each pass's pixels from it.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < h; ++y)
            png_write_row(png, const_cast<png_bytep>(samples.data() + std::size_t(y) * w * channels));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace bx::testing
