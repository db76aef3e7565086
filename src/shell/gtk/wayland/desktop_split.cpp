/*
 * Cuts one screenshot of the whole desktop into one image per monitor, using the monitor layout
 * given in compositor units. `split_desktop` takes the layout's bounding box, derives a single
 * device-pixels-per-unit factor from the picture's width, checks the height against it, and copies
 * out each monitor's rectangle. Where a monitor's own scale is below that factor, its crop is
 * shrunk by `reduce_image`, which runs a pixman box filter. Buffers come from `new_pixels`, so
 * running out of memory becomes a failure instead of an exception.
 */
#include "shell/gtk/wayland/desktop_split.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace bx::shell::wayland {

namespace {

// Scales closer than this count as equal: layouts come in whole units, scales from their quotients.
constexpr double same_scale = 1e-3;

// Holds one pixman reference and drops it when destroyed. `wrap` points pixman at the caller's
// bytes, so those bytes must outlive the image.
struct PixmanImage {
    pixman_image_t* image;
    ~PixmanImage() { pixman_image_unref(image); }
};

// RGBA bytes as pixman sees them on a little-endian machine: one word, A in the high byte, R in the low.
PixmanImage wrap(std::uint32_t width, std::uint32_t height, const std::uint8_t* pixels) {
    // The stride is width × 4 bytes, which matches a tightly packed RGBA buffer.
    return {pixman_image_create_bits_no_clear(PIXMAN_a8b8g8r8, int(width), int(height),
                                              reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(pixels)),
                                              int(width * 4))};
}

}  // namespace

Result<RgbaImage> reduce_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    // Only shrinking is allowed: each target side must be nonzero and no larger than the source
    // side.
    if (width == 0 || height == 0 || width > image.width || height > image.height || !image.pixels)
        return fail("cannot reduce a " + std::to_string(image.width) + "×" + std::to_string(image.height) +
                    " image to " + std::to_string(width) + "×" + std::to_string(height));
    auto out = new_pixels(width, height);
    if (!out) return fail(out.error());
    PixmanImage src = wrap(image.width, image.height, image.pixels->data());
    PixmanImage dst = wrap(width, height, (*out)->data());
    if (!src.image || !dst.image) return fail("cannot reduce an image: pixman refused it");
    // The transform maps destination coordinates into the source. For example, 3840 → 1920 gives
    // sx = 2, so each output pixel covers two source columns.
    const double sx = double(image.width) / width, sy = double(image.height) / height;
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src.image, &transform);
    // Every source pixel counts once, by the share of it each new pixel covers (what cairo does for a
    // good reduction).
    int n = 0;
    // Impulse reconstruction with box sampling and 4 subsample bits per axis; `n` receives the
    // number of parameters.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
    if (!params) return fail("cannot reduce an image: no memory for the filter");
    pixman_image_set_filter(src.image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    std::free(params);
    // PAD repeats the edge pixels, so the filter's footprint at the borders does not pull in
    // outside (transparent) pixels.
    pixman_image_set_repeat(src.image, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src.image, nullptr, dst.image, 0, 0, 0, 0, 0, 0, int(width), int(height));
    return RgbaImage{width, height, std::move(*out)};
}

Result<std::vector<MonitorShot>> split_desktop(const RgbaImage& whole, const std::vector<MonitorInfo>& layout) {
    if (layout.empty()) return fail("no monitors to split the desktop's screenshot into");
    if (!whole.pixels || whole.pixels->size() != std::size_t(whole.width) * whole.height * 4)
        return fail("the desktop's screenshot has no pixels");
    // The bounding box of all monitors in layout units; a layout can start at negative
    // coordinates.
    double left = std::numeric_limits<double>::max(), top = left;
    double right = std::numeric_limits<double>::lowest(), bottom = right;
    for (const auto& m : layout) {
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    // For example, two 1920-unit monitors side by side in a 7680-pixel-wide picture give a factor
    // of 2.
    const double factor = whole.width / (right - left);
    // The picture must be the layout at one factor; a monitor added or moved meanwhile shows here.
    if (!(factor > 0) || std::abs(whole.height - (bottom - top) * factor) > 1.0 + factor)
        return fail("the desktop's screenshot (" + std::to_string(whole.width) + "×" + std::to_string(whole.height) +
                    ") does not match the monitor layout");

    std::vector<MonitorShot> shots;
    for (const auto& m : layout) {
        // Rounds a unit offset to a pixel column or row and clamps it into the picture. A monitor
        // at x = 1920 with factor 2 starts at column 3840.
        const auto edge = [&](double v, double origin, std::uint32_t limit) {
            return std::uint32_t(std::clamp(std::lround((v - origin) * factor), 0l, long(limit)));
        };
        const std::uint32_t x0 = edge(m.x, left, whole.width), x1 = edge(m.x + m.width, left, whole.width);
        const std::uint32_t y0 = edge(m.y, top, whole.height), y1 = edge(m.y + m.height, top, whole.height);
        // Neighbouring monitors get identical rounded edges, so their rectangles tile without gaps
        // or overlap. A monitor that is off the picture after clamping yields 0.
        const std::uint32_t w = x1 - x0, h = y1 - y0;
        SharedBytes pixels;
        // A monitor that covers the whole picture shares the buffer instead of copying it.
        if (w == whole.width && h == whole.height) {
            pixels = whole.pixels;  // one monitor is the whole picture: shared, not copied
        } else {
            auto px = new_pixels(w, h);
            if (!px) return fail(px.error());
            // The crop is copied row by row, since each row of the crop is a separate span in the
            // whole picture.
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy((*px)->data() + std::size_t(y) * w * 4,
                            whole.pixels->data() + (std::size_t(y0 + y) * whole.width + x0) * 4, std::size_t(w) * 4);
            pixels = std::move(*px);
        }
        MonitorShot shot{m, RgbaImage{w, h, std::move(pixels)}};
        // The crop starts at the picture's density; the scale drops only if the image is reduced
        // below.
        shot.monitor.scale = factor;
        // A monitor noticeably below the factor is reduced. At scale 1 in a factor-2 picture, a
        // 1920×1080-unit monitor's 3840×2160 crop becomes 1920×1080 with scale 1. Monitors with a
        // higher scale keep the factor and are not enlarged, and empty crops skip this step.
        if (m.scale < factor - same_scale && w > 0 && h > 0) {
            const auto device = [&](double logical, std::uint32_t cut) {
                // The target is clamped between 1 and the crop size, so `reduce_image` never
                // receives zero or a larger size.
                return std::clamp<std::uint32_t>(std::uint32_t(std::lround(logical * m.scale)), 1, cut);
            };
            auto reduced = reduce_image(shot.image, device(m.width, w), device(m.height, h));
            if (!reduced) return fail(reduced.error());
            shot.image = std::move(*reduced);
            shot.monitor.scale = m.scale;
        }
        shots.push_back(std::move(shot));
    }
    return shots;
}

}  // namespace bx::shell::wayland
