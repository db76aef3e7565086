#include "shell/gtk/wayland/shm_frame.h"

#include <wayland-client-protocol.h>

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/row_bands.h"
#include "shell/gtk/wayland/desktop_shot.h"

namespace bx::shell::wayland {

static_assert(std::endian::native == std::endian::little, "wl_shm formats are read as little-endian words");

namespace {

// Where a format keeps its colour bytes. wl_shm formats name the channels from the most significant bit
// of a little-endian word, so XRGB8888 lies in memory as B, G, R, X.
struct ByteLayout {
    std::uint32_t format;
    int bytes, r, g, b;
};

constexpr std::array<ByteLayout, 10> layouts{{
    {WL_SHM_FORMAT_XRGB8888, 4, 2, 1, 0},
    {WL_SHM_FORMAT_ARGB8888, 4, 2, 1, 0},
    {WL_SHM_FORMAT_XBGR8888, 4, 0, 1, 2},
    {WL_SHM_FORMAT_ABGR8888, 4, 0, 1, 2},
    {WL_SHM_FORMAT_RGBX8888, 4, 3, 2, 1},
    {WL_SHM_FORMAT_RGBA8888, 4, 3, 2, 1},
    {WL_SHM_FORMAT_BGRX8888, 4, 1, 2, 3},
    {WL_SHM_FORMAT_BGRA8888, 4, 1, 2, 3},
    {WL_SHM_FORMAT_RGB888, 3, 2, 1, 0},
    {WL_SHM_FORMAT_BGR888, 3, 0, 1, 2},
}};

const ByteLayout* layout_of(std::uint32_t format) {
    for (const auto& l : layouts)
        if (l.format == format) return &l;
    return nullptr;
}

bool quarter_turn(Transform t) { return (std::uint32_t(t) & 1) != 0; }

// Buffer coordinates of an upright pixel: undo the output's transform (the compositor drew the upright
// picture flipped, then turned counter-clockwise), then the bottom-up storage.
struct Point {
    std::int64_t x, y;
};
Point source_of(const ShmFrame& f, std::int64_t x, std::int64_t y) {
    std::int64_t w = upright_width(f), h = upright_height(f);
    const auto t = std::uint32_t(f.transform);
    if (t >= 4) x = w - 1 - x;
    for (std::uint32_t turn = 0; turn < (t & 3); ++turn) {
        // One counter-clockwise quarter turn of a w × h picture: (x, y) goes to (y, w - 1 - x) of h × w.
        const std::int64_t nx = y, ny = w - 1 - x;
        std::swap(w, h);
        x = nx;
        y = ny;
    }
    if (f.y_invert) y = std::int64_t(f.height) - 1 - y;
    return {x, y};
}

}  // namespace

std::uint32_t upright_width(const ShmFrame& f) { return quarter_turn(f.transform) ? f.height : f.width; }
std::uint32_t upright_height(const ShmFrame& f) { return quarter_turn(f.transform) ? f.width : f.height; }

Status check_shm_format(std::uint32_t format) {
    if (layout_of(format)) return {};
    char text[64];
    std::snprintf(text, sizeof text, "unsupported pixel format 0x%08x", format);
    return fail(text);
}

std::uint32_t shm_bytes_per_pixel(std::uint32_t format) {
    const ByteLayout* l = layout_of(format);
    return l ? std::uint32_t(l->bytes) : 0;
}

Result<RgbaImage> frame_to_rgba(const ShmFrame& f) {
    if (auto st = check_shm_format(f.format); !st) return fail(st.error());
    const ByteLayout& l = *layout_of(f.format);
    if (std::uint64_t(f.width) * std::uint32_t(l.bytes) > f.stride || f.transform > Transform::flipped_270 || !f.data)
        return fail("malformed frame");
    const std::uint32_t w = upright_width(f), h = upright_height(f);
    auto pixels = new_pixels(w, h);
    if (!pixels) return fail(pixels.error());
    std::shared_ptr<Bytes> out = std::move(*pixels);
    if (w == 0 || h == 0) return RgbaImage{w, h, std::move(out)};

    // Every transform is affine, so a row of the upright image is a straight walk through the buffer.
    const auto offset = [&](Point p) { return p.y * std::int64_t(f.stride) + p.x * l.bytes; };
    const std::int64_t origin = offset(source_of(f, 0, 0));
    const std::int64_t step_x = offset(source_of(f, 1, 0)) - origin;
    const std::int64_t step_y = offset(source_of(f, 0, 1)) - origin;
    std::uint8_t* dst = out->data();
    for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* s = f.data + (origin + std::int64_t(y) * step_y);
            std::uint8_t* d = dst + std::size_t(y) * w * 4;
            if (l.bytes == 4 && l.r == 2 && step_x == 4) {
                // The usual case, XRGB8888 upright: a byte swap per word.
                for (std::uint32_t x = 0; x < w; ++x) {
                    std::uint32_t p;
                    std::memcpy(&p, s + std::size_t(x) * 4, 4);
                    p = 0xff000000u | ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16);
                    std::memcpy(d + std::size_t(x) * 4, &p, 4);
                }
                continue;
            }
            for (std::uint32_t x = 0; x < w; ++x, s += step_x, d += 4) {
                d[0] = s[l.r];
                d[1] = s[l.g];
                d[2] = s[l.b];
                d[3] = 255;
            }
        }
    });
    return RgbaImage{w, h, std::move(out)};
}

}  // namespace bx::shell::wayland
