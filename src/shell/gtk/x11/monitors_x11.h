// The seam's `Monitors` on X11.
//   + monitors: RandR 1.5 monitors (x11/grab_x11), in logical pixels = the root window's pixels divided by
//     GDK's scale (an integer on X11, one for the whole screen), ids = the monitors' name atoms.
//   + pixels: every monitor grabbed at once, answered inline on the calling thread (it blocks for the
//     copies, some tens of milliseconds), images in device pixels; never a permission question.
//   + focus: the token is the focused top-level window's id, given back through the window manager
//     (_NET_ACTIVE_WINDOW) or XSetInputFocus.
//   + pointer: XQueryPointer against the RandR layout.
//   + access: allowed, except on Xwayland, which gives programs only black: no capture path there, and
//     every grab fails saying so instead of delivering a black picture.
//   - cannot: see any pixels under Xwayland, tell apart monitors RandR does not report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shell/gtk/x11/grab_x11.h"
#include "shell/services.h"

namespace bx::shell {

// GDK's scale on X11, set on the main thread when it changes and read by grabs on any thread.
using SharedScale = std::shared_ptr<std::atomic<int>>;

class X11Monitors final : public Monitors {
public:
    explicit X11Monitors(SharedScale scale = nullptr) : scale_(std::move(scale)) {}
    Result<std::vector<MonitorInfo>> list() override;
    void grab_all(ShotAnswer done) override;
    Status restore_focus(const FocusToken& token) override;
    std::optional<std::uint32_t> monitor_under_pointer() override;
    ScreenAccessState access() override;

private:
    int scale() const { return scale_ ? scale_->load() : 1; }
    SharedScale scale_;
};

// A RandR monitor in the seam's terms at GDK's integer scale.
MonitorInfo logical_monitor(const RandrMonitor& monitor, int scale);
// The first monitor whose rectangle (left and top edges in, right and bottom out) holds the point.
std::optional<std::uint32_t> monitor_at(const std::vector<RandrMonitor>& monitors, int x, int y);

// A window id as a focus token and back; nothing for a token that names no window.
FocusToken window_focus_token(std::uint64_t window);
std::optional<std::uint64_t> window_of_focus_token(const FocusToken& token);

// Where GTK places a window covering the monitor: logical pixels rounded, saturating, at least 1 × 1.
struct WindowRect {
    int x = 0, y = 0, width = 1, height = 1;
    bool operator==(const WindowRect&) const = default;
};
WindowRect covering_rect(const MonitorInfo& monitor);

}  // namespace bx::shell
