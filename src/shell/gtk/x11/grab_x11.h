// Screen pixels on X11, beneath x11/monitors_x11 (the seam's `Monitors`). Grab sessions use a private
// Xlib connection (for $DISPLAY one kept by the process with a shared-memory segment of 8 MiB at most, one
// session at a time; any thread, one thread per session), list the monitors with RandR 1.5
// (`XRRGetMonitors`, active monitors, id = the monitor's name atom, which the server keeps for its
// lifetime) and copy each monitor's rectangle of the root window with MIT-SHM `XShmGetImage` in bands of
// rows, or plain `XGetImage` where shared memory is refused (remote display, other IPC namespace),
// converting it once to RGBA with alpha 255. Without RandR the root window is one monitor. Everything here
// is in the root window's (physical) pixels.
// Cannot: see other applications' pixels under Wayland (Xwayland shows black: `xwayland` tells, and no grab
// is made there), grab a rectangle reaching outside the root window (an error, never clipped), or read
// formats other than 24/32-bit true colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// One RandR monitor in the root window's pixels.
struct RandrMonitor {
    std::uint32_t id = 0;  // the monitor's name atom
    std::string name;      // "DP-1"; "screen" for the root window standing in for one
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
};

// One capture's private link to the screen, made and used on one thread and closed when destroyed.
class GrabSession {
public:
    virtual ~GrabSession() = default;
    virtual Result<std::vector<RandrMonitor>> monitors() = 0;
    // Copies the monitor's rectangle of the root window.
    virtual Result<RgbaImage> grab(const RandrMonitor& monitor) = 0;
    // The top-level window that has the keyboard focus now, or 0.
    virtual std::uint64_t focused_window() = 0;
    // Where the pointer is on the root window; nothing when it is on another screen.
    virtual std::optional<std::pair<int, int>> pointer() = 0;
    // Whether the server is Xwayland, whose root window shows programs only black.
    virtual bool xwayland() = 0;
};

// `display_name` null: $DISPLAY over the process's kept connection (waits while another session holds
// it); else a connection of the session's own.
Result<std::unique_ptr<GrabSession>> open_x11_grab_session(const char* display_name = nullptr);

// Focus to a top-level window: through the window manager (_NET_ACTIVE_WINDOW) when one runs, else
// XSetInputFocus. Skips windows that are gone or unmapped. Uses a private connection; any thread.
Status x11_focus_window(std::uint64_t window, const char* display_name = nullptr);

}  // namespace bx::shell
