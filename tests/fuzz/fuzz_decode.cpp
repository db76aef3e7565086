// One image decoder (BX_FUZZ_KIND) on the input as a file. The limit is lower than the program's so
// that runs stay fast; the decoders treat every limit alike. For PNG (BX_FUZZ_DIFF_PNG), the fast
// plain-PNG decoder is also diffed against spng alone on every input both decode.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "editor/decode.h"
#ifdef BX_FUZZ_DIFF_PNG
#include "base/plain_png.h"
#include "support/spng_reference.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    // Rows are told in order, within the image that began, and never for another buffer than the one kept.
    const std::uint8_t* begun = nullptr;
    std::uint32_t height = 0, told = 0;
    const bx::PngProgress progress{
        .begun =
            [&](const bx::PixelImage& image) {
                if (begun) __builtin_trap();
                begun = image.data();
                height = image.height;
            },
        .rows =
            [&](std::uint32_t rows) {
                if (!begun || rows <= told || rows > height) __builtin_trap();
                told = rows;
            },
    };
    auto image = bx::decode_image(file, bx::ImageKind::BX_FUZZ_KIND, 64ull << 20, &progress);
    std::fclose(file);
    if (image && image->pixels->size() != image->byte_size()) __builtin_trap();
    if (image && begun && image->data() != begun) __builtin_trap();
#ifdef BX_FUZZ_DIFF_PNG
    std::vector<std::uint8_t> fast;
    bx::PlainPngTarget target;
    target.begin = [&](std::uint32_t w, std::uint32_t h) -> std::uint8_t* {
        if (std::uint64_t(w) * h * 4 > (64ull << 20)) return nullptr;
        fast.resize(std::size_t(w) * h * 4);
        return fast.data();
    };
    bx::PngBytesInMemory bytes(std::span(data, size));
    if (bx::decode_plain_png(bytes, target) == bx::PlainPng::decoded) {
        // What the fast decoder decodes, the file's decoder returns, and spng alone too where it accepts it.
        if (!image || *image->pixels != fast) __builtin_trap();
        const auto want = bx::testing::spng_reference(std::span(data, size));
        if (want.ok && want.rgba != fast) __builtin_trap();
    }
#endif
    return 0;
}
