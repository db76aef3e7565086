// What a Wayland grab hands back: each monitor with its pixels, as the seam's MonitorShot (position and
// size in units of the compositor's layout, scale = device pixels per unit; the image in device pixels,
// opaque).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/huge_pages.h"
#include "base/result.h"
#include "shell/services.h"

namespace bx::shell::wayland {

using shell::MonitorShot;

// Room for a width × height RGBA image, or a plain failure when there is not enough memory. Its pages
// are asked to be huge before the vector zero-fills it (huge_pages.h).
inline Result<std::shared_ptr<Bytes>> new_pixels(std::uint32_t width, std::uint32_t height) {
    const std::size_t size = std::size_t(width) * height * 4;
    try {
        auto pixels = std::make_shared<Bytes>();
        resize_on_huge_pages(*pixels, size);
        return pixels;
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a " + std::to_string(width) + "×" + std::to_string(height) + " image");
    }
}

}  // namespace bx::shell::wayland
