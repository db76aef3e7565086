// What a Wayland grab hands back: each monitor with its pixels. The seam's MonitorShot will take over
// from this type once the Wayland backend is wired to it.
#pragma once

#include "shell/services.h"

namespace bx::shell::wayland {

struct MonitorShot {
    MonitorInfo monitor;  // position and size in logical pixels of the layout, scale = device per logical
    RgbaImage image;      // device pixels, opaque
};

}  // namespace bx::shell::wayland
