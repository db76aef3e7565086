// Splits one picture of the whole desktop into its monitors. A portal screenshot covers the bounding box
// of the monitor layout at one factor of device pixels per layout unit: on GNOME the largest monitor
// scale where monitors are laid out in logical pixels, 1 where they are laid out in device pixels. Each
// monitor's part is cut out at that factor; a monitor of a lower scale is then reduced to its own device
// pixels (an area average, which is close to but not exactly what that monitor shows).
// Does: layouts with gaps and negative positions (the uncovered parts are dropped), checks that the
// picture fits the layout.
// Cannot: add detail a monitor of a higher scale than the picture's has; its image keeps the picture's
// factor and its scale says so.
#pragma once

#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/desktop_shot.h"

namespace bx::shell::wayland {

Result<std::vector<MonitorShot>> split_desktop(const RgbaImage& whole, const std::vector<MonitorInfo>& layout);

// `image` reduced to `width` × `height` by averaging the area each new pixel covers.
Result<RgbaImage> reduce_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height);

}  // namespace bx::shell::wayland
