// What KWin's ScreenShot2 sends: its answer's a{sv} describing the picture, then the raw bytes of the
// pipe. Input: a little-endian u32 length, that many bytes of the D-Bus serialised a{sv}, then the pipe's
// bytes. Either a plain failure or an opaque RGBA picture of the size described.
#include <gio/gio.h>

#include <cstdint>
#include <cstring>

#include "shell/gtk/wayland/kwin_screenshot.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bx::shell::wayland;
    if (size < 4) return 0;
    std::uint32_t length;
    std::memcpy(&length, data, 4);
    data += 4;
    size -= 4;
    if (length > size) length = std::uint32_t(size);
    // Not trusted: GVariant checks the serialised form as it reads it.
    GVariant* results = g_variant_ref_sink(
        g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, data, length, FALSE, nullptr, nullptr));
    auto picture = kwin_picture_of(results);
    g_variant_unref(results);
    if (!picture) {
        if (picture.error().empty()) __builtin_trap();
        return 0;
    }
    // A described picture larger than what was sent fails on the byte count; keep the fuzzer's memory small.
    if (std::uint64_t(picture->stride) * picture->height > (64u << 20)) return 0;
    auto image = kwin_rgba(*picture, bx::shell::Bytes(data + length, data + size));
    if (image) {
        if (image->width != picture->width || image->height != picture->height ||
            image->pixels->size() != std::size_t(image->width) * image->height * 4)
            __builtin_trap();
        for (std::size_t i = 3; i < image->pixels->size(); i += 4)
            if ((*image->pixels)[i] != 255) __builtin_trap();
    } else if (image.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
