// One image decoder (BX_FUZZ_KIND) on the input as a file. The limit is lower than the program's so
// that runs stay fast; the decoders treat every limit alike.
#include <cstdint>
#include <cstdio>

#include "editor/decode.h"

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
    return 0;
}
