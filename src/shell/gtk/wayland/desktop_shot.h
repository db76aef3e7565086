// What a Wayland grab hands back: each monitor with its pixels, as the seam's MonitorShot (position and
// size in units of the compositor's layout, scale = device pixels per unit; the image in device pixels,
// opaque).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/services.h"

namespace bx::shell::wayland {

using shell::MonitorShot;

// Room for a width × height RGBA image, or a plain failure when there is not enough memory.
inline Result<std::shared_ptr<Bytes>> new_pixels(std::uint32_t width, std::uint32_t height) {
    try {
        return std::make_shared<Bytes>(std::size_t(width) * height * 4);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for a " + std::to_string(width) + "×" + std::to_string(height) + " image");
    }
}

}  // namespace bx::shell::wayland
