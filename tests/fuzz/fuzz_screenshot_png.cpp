// The PNG the desktop portal wrote, decoded as the Wayland grab does. The limit is lower than the grab's
// so that runs stay fast; the decoder treats every limit alike. Diffed against spng alone (alpha made
// opaque) on every input both decode.
#include <cstdint>
#include <span>

#include "shell/gtk/wayland/portal_screenshot.h"
#include "support/spng_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = bx::shell::wayland::decode_screenshot_png(std::span(data, size), 16ull << 20);
    if (!image) return 0;
    const auto& px = *image->pixels;
    if (px.size() != std::size_t(image->width) * image->height * 4) __builtin_trap();
    for (std::size_t i = 3; i < px.size(); i += 4)
        if (px[i] != 255) __builtin_trap();
    auto want = bx::testing::spng_reference(std::span(data, size));
    if (!want.ok) return 0;
    for (std::size_t i = 3; i < want.rgba.size(); i += 4) want.rgba[i] = 255;
    if (want.width != image->width || want.rgba != px) __builtin_trap();
    return 0;
}
