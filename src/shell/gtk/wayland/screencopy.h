// Screen pixels on wlroots compositors (sway, Hyprland, …) through wlr-screencopy-unstable-v1: no dialog,
// no portal, no PipeWire. Every output is asked for its next frame at once, into wl_shm buffers of our
// own, and each frame becomes an upright RGBA image in device pixels (shm_frame).
// Does: protocol versions 1 to 3, the y-invert flag, every output transform, fractional scales (the
// scale is read from the frame against the logical layout).
// Cannot: grab from compositors without the protocol (GNOME, KDE: see portal_screenshot), copy into
// dmabufs, or include the pointer (it is left out on purpose: the overlay draws its own).
#pragma once

#include <chrono>
#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/desktop_shot.h"
#include "shell/gtk/wayland/wl_client.h"

namespace bx::shell::wayland {

// Every output of the client's compositor; fails whole when one output fails.
Result<std::vector<MonitorShot>> grab_screencopy(Client& client, Clock::time_point deadline);

}  // namespace bx::shell::wayland
