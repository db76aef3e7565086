// PNG to 8-bit RGBA: what screenshots are made of (8-bit RGB or RGBA, no palette, tRNS or interlacing)
// through the fast plain-PNG decoder, everything else through libspng (every colour type and depth, tRNS
// applied, no gamma change). A file the fast decoder finds damaged after its rows have begun is read again
// by spng into the same rows, so that the error is spng's own.
#include <spng.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "base/plain_png.h"
#include "output/decoders.h"

namespace bx {

namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Error png_error(int code) { return fail(std::string("Format error decoding Png: ") + spng_strerror(code)); }

// How many rows are decoded between two reports of progress.
constexpr std::uint32_t rows_per_report = 16;

using Pixels = std::shared_ptr<std::vector<std::uint8_t>>;

// An image's buffer, its pages asked to be huge: it is written whole, and faulting it in 4 KiB at a time
// is dear (base/huge_pages.h).
Pixels new_rgba(std::size_t size) {
    auto pixels = std::make_shared<std::vector<std::uint8_t>>();
    resize_on_huge_pages(*pixels, size);
    return pixels;
}

// What the fast decoder began before leaving the file to spng: the image's buffer, made and told of,
// and how many of its first rows were told final (spng tells only those after them).
struct Begun {
    Pixels pixels;
    std::uint32_t told = 0;
};

// Decodes from the source the caller set on the context, row by row; into the buffer `begun` holds when
// it holds one, else into a buffer of its own.
Result<PixelImage> decode_png_from(spng_ctx* ctx, std::uint64_t limit, const PngProgress* progress = nullptr,
                                   Begun begun = {}) {
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx, &ihdr)) return png_error(r);
    if (auto ok = check_decoded_size(ihdr.width, ihdr.height, limit); !ok) return fail(ok.error());

    std::size_t size = 0;
    if (int r = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size)) return png_error(r);
    if (size != std::size_t(ihdr.width) * ihdr.height * 4) return fail("Format error decoding Png: bad size");

    if (begun.pixels && begun.pixels->size() != size) return fail("Format error decoding Png: bad size");
    const bool made = begun.pixels != nullptr;
    Pixels pixels = made ? std::move(begun.pixels) : new_rgba(size);
    PixelImage image{ihdr.width, ihdr.height, pixels};
    if (progress && progress->begun && !made) progress->begun(image);
    const int flags = SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE;
    if (int r = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, flags)) return png_error(r);
    const std::size_t stride = std::size_t(ihdr.width) * 4;
    const bool told_rows = progress && progress->rows && ihdr.interlace_method == SPNG_INTERLACE_NONE;
    std::uint32_t told = begun.told;
    // Rows already told final may be read by another thread by now: read again, they go to a scratch row.
    std::vector<std::uint8_t> scratch(begun.told ? stride : 0);
    spng_row_info row{};
    int r = 0;
    while ((r = spng_get_row_info(ctx, &row)) == 0) {
        // Each row into its place: an interlaced image's passes come back to rows already written.
        std::uint8_t* into =
            row.row_num < begun.told ? scratch.data() : pixels->data() + std::size_t(row.row_num) * stride;
        if ((r = spng_decode_row(ctx, into, stride)) != 0) break;
        if (told_rows && row.row_num + 1 >= told + rows_per_report) progress->rows(told = row.row_num + 1);
    }
    if (r != SPNG_EOI) return png_error(r);
    // Read on to the end, so a file cut after its pixel data is still found damaged.
    if (int e = spng_decode_chunks(ctx)) return png_error(e);
    return image;
}

using Context = std::unique_ptr<spng_ctx, CtxFree>;

Result<Context> new_context() {
    Context ctx(spng_ctx_new(0));
    if (!ctx) return fail("Format error decoding Png: out of memory");
    // Ancillary chunks are not used; keep what a hostile file can make the library hold small.
    spng_set_chunk_limits(ctx.get(), 16u << 20, 64u << 20);
    return ctx;
}

// The fast decoder's answer: the image, or its error when the size is refused; else the file is spng's,
// into the rows already begun (and told of) when there are some.
struct FastTry {
    std::optional<Result<PixelImage>> result;
    Begun begun;
};

FastTry try_plain(PngBytes& bytes, std::uint64_t limit, const PngProgress* progress) {
    FastTry fast;
    PixelImage image;
    Status size_ok;
    PlainPngTarget target;
    target.begin = [&](std::uint32_t width, std::uint32_t height) -> std::uint8_t* {
        if (size_ok = check_decoded_size(width, height, limit); !size_ok) return nullptr;
        fast.begun.pixels = new_rgba(std::size_t(width) * height * 4);
        image = PixelImage{width, height, fast.begun.pixels};
        if (progress && progress->begun) progress->begun(image);
        return fast.begun.pixels->data();
    };
    if (progress && progress->rows) target.rows = [&](std::uint32_t rows) { progress->rows(fast.begun.told = rows); };
    target.report_every = rows_per_report;
    switch (decode_plain_png(bytes, target)) {
        case PlainPng::decoded: fast.result = std::move(image); break;
        case PlainPng::refused: fast.result = fail(size_ok.error()); break;
        case PlainPng::other:
        case PlainPng::damaged: break;
    }
    return fast;
}

}  // namespace

Status check_decoded_size(std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
    if (width == 0 || height == 0)
        return fail("The image has no pixels (" + std::to_string(width) + " × " + std::to_string(height) + ")");
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(width, height, &bytes) || __builtin_mul_overflow(bytes, 4u, &bytes) || bytes > limit)
        return fail("The image is too large: " + std::to_string(width) + " × " + std::to_string(height) +
                    " pixels need more than the " + std::to_string(limit >> 20) + " MiB limit");
    return {};
}

Result<PixelImage> decode_png(std::FILE* file, std::uint64_t limit, const PngProgress* progress) {
    // The fast decoder reads on from here; spng starts here again when the file is its to decode.
    const long start = std::ftell(file);
    PngBytesFromFile bytes(file);
    auto fast = start < 0 ? FastTry{} : try_plain(bytes, limit, progress);
    if (fast.result) return std::move(*fast.result);
    if (start >= 0 && std::fseek(file, start, SEEK_SET) != 0)
        return fail("Format error decoding Png: cannot read it again");
    auto ctx = new_context();
    if (!ctx) return fail(ctx.error());
    if (int r = spng_set_png_file(ctx->get(), file)) return png_error(r);
    return decode_png_from(ctx->get(), limit, progress, std::move(fast.begun));
}

Result<PixelImage> decode_png_bytes(std::span<const std::uint8_t> png, std::uint64_t limit) {
    PngBytesInMemory bytes(png);
    auto fast = try_plain(bytes, limit, nullptr);
    if (fast.result) return std::move(*fast.result);
    auto ctx = new_context();
    if (!ctx) return fail(ctx.error());
    if (int r = spng_set_png_buffer(ctx->get(), png.data(), png.size())) return png_error(r);
    return decode_png_from(ctx->get(), limit, nullptr, std::move(fast.begun));
}

}  // namespace bx
