// Wayland shared-memory frames to RGBA. A compositor hands over an output's pixels in the output's own
// buffer orientation, in one of the wl_shm formats, possibly stored bottom-up; this turns them into an
// upright, opaque RGBA image in device pixels as the user sees the output.
// Does: the 8-bit-per-channel formats (XRGB/ARGB8888, XBGR/ABGR8888, RGBX/RGBA8888, BGRX/BGRA8888,
// RGB888, BGR888; alpha is dropped), the y-invert flag and all eight output transforms.
// Cannot: 10-bit or 16-bit formats, YUV, or dmabuf frames: those are refused with a plain text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/result.h"
#include "shell/services.h"

namespace bx::shell::wayland {

// wl_output.transform: a rotation counter-clockwise by 90° steps, after a horizontal flip for 4..7.
enum class Transform : std::uint32_t {
    normal = 0,
    rotate_90,
    rotate_180,
    rotate_270,
    flipped,
    flipped_90,
    flipped_180,
    flipped_270,
};

// One captured frame as the compositor stored it.
struct ShmFrame {
    std::uint32_t format = 0;  // wl_shm.format
    std::uint32_t width = 0, height = 0, stride = 0;
    bool y_invert = false;
    Transform transform = Transform::normal;
    const std::uint8_t* data = nullptr;  // stride × height bytes
};

// The upright image's size: width and height swap for the quarter turns.
std::uint32_t upright_width(const ShmFrame& frame);
std::uint32_t upright_height(const ShmFrame& frame);

// "unsupported pixel format 0x…" for a format this cannot read, else nothing.
Status check_shm_format(std::uint32_t format);
// 3 or 4 for the formats read here, else 0.
std::uint32_t shm_bytes_per_pixel(std::uint32_t format);

Result<RgbaImage> frame_to_rgba(const ShmFrame& frame);

}  // namespace bx::shell::wayland
