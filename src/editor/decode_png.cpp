// PNG through libspng: every colour type and depth to 8-bit RGBA, tRNS applied, no gamma change.
#include <spng.h>

#include <memory>
#include <vector>

#include "editor/decode.h"

namespace bx {

namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Error png_error(int code) { return fail(std::string("Format error decoding Png: ") + spng_strerror(code)); }

}  // namespace

Result<PixelImage> decode_png(std::FILE* file, std::uint64_t limit) {
    std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
    if (!ctx) return fail("Format error decoding Png: out of memory");
    // Ancillary chunks are not used; keep what a hostile file can make the library hold small.
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    if (int r = spng_set_png_file(ctx.get(), file)) return png_error(r);

    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx.get(), &ihdr)) return png_error(r);
    if (auto ok = check_decoded_size(ihdr.width, ihdr.height, limit); !ok) return fail(ok.error());

    std::size_t size = 0;
    if (int r = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return png_error(r);
    if (size != std::size_t(ihdr.width) * ihdr.height * 4) return fail("Format error decoding Png: bad size");

    auto pixels = std::make_shared<std::vector<std::uint8_t>>(size);
    if (int r = spng_decode_image(ctx.get(), pixels->data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return png_error(r);
    // Read on to the end, so a file cut after its pixel data is still found damaged.
    if (int r = spng_decode_chunks(ctx.get())) return png_error(r);
    return PixelImage{ihdr.width, ihdr.height, std::move(pixels)};
}

}  // namespace bx
