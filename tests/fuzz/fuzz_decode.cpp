// One image decoder (BX_FUZZ_KIND) on the input as a file. The limit is lower than the program's so
// that runs stay fast; the decoders treat every limit alike.
#include <cstdint>
#include <cstdio>

#include "editor/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file) return 0;
    auto image = bx::decode_image(file, bx::ImageKind::BX_FUZZ_KIND, 64ull << 20);
    std::fclose(file);
    if (image && image->pixels->size() != image->byte_size()) __builtin_trap();
    return 0;
}
