// A PNG decoded by libspng alone, row by row and on to the file's end, as the full decoder of the codecs
// does: what the fast plain-PNG decoder's pixels and errors are checked against. Tests that include this
// link spng.
#pragma once

#include <spng.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bx::testing {

struct SpngDecoded {
    bool ok = false;
    std::string error;  // as the codecs word it: "Format error decoding Png: " and spng's text
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

inline SpngDecoded spng_reference(std::span<const std::uint8_t> png) {
    SpngDecoded d;
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    const auto failed = [&](int code) {
        d.error = std::string("Format error decoding Png: ") + spng_strerror(code);
        return d;
    };
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    if (int r = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return failed(r);
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx.get(), &ihdr)) return failed(r);
    std::size_t size = 0;
    if (int r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return failed(r);
    if (size > (64u << 20)) return failed(SPNG_EOVERFLOW);  // kept small: inputs are tests' and fuzzers'
    d.rgba.resize(size);
    if (int r = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return failed(r);
    const std::size_t stride = std::size_t(ihdr.width) * 4;
    spng_row_info row{};
    int r = 0;
    while ((r = spng_get_row_info(ctx.get(), &row)) == 0)
        if ((r = spng_decode_row(ctx.get(), d.rgba.data() + std::size_t(row.row_num) * stride, stride)) != 0) break;
    if (r != SPNG_EOI) return failed(r);
    if (int e = spng_decode_chunks(ctx.get())) return failed(e);
    d.ok = true;
    d.width = ihdr.width;
    d.height = ihdr.height;
    return d;
}

}  // namespace bx::testing
