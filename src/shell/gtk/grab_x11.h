// Screen pixels on X11. Grab sessions use a private Xlib connection (for $DISPLAY one kept by the process
// with its shared-memory segment, one session at a time; any thread, one thread per session), list the
// monitors with RandR 1.5 (`XRRGetMonitors`, active monitors, id = the monitor's name atom, which the
// server keeps for its lifetime) and copies each monitor's rectangle of the root window with MIT-SHM
// `XShmGetImage`, or plain `XGetImage` where shared memory is refused (remote display, other IPC
// namespace), converting it once to RGBA with alpha 255. Without RandR the root window is one monitor.
// Cannot: see other applications' pixels under Wayland without XWayland, grab a rectangle reaching
// outside the root window (an error, never clipped), or read formats other than 24/32-bit true colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "shell/services.h"

namespace bx::shell {

// Layout of one ZPixmap image as the server sends it.
struct PixelFormat {
    int bits_per_pixel = 32;
    unsigned long red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
    bool msb_first = false;  // image byte order
};

// Converts `height` rows of `stride` bytes into `out` (width × height × 4 bytes, R, G, B, 255).
Status convert_to_rgba(const PixelFormat& format, const std::uint8_t* src, std::size_t stride, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* out);

// `display_name` null: $DISPLAY over the process's kept connection (waits while another session holds
// it); else a connection of the session's own.
Result<std::unique_ptr<GrabSession>> open_x11_grab_session(const char* display_name = nullptr);

// Focus to a top-level window: through the window manager (_NET_ACTIVE_WINDOW) when one runs, else
// XSetInputFocus. Skips windows that are gone or unmapped. Uses a private connection; any thread.
Status x11_focus_window(std::uint64_t window, const char* display_name = nullptr);

}  // namespace bx::shell
