/*
 * Implements X11Monitors on top of grab sessions, opening one per call. For $DISPLAY that session
 * holds the process's kept connection until it goes out of scope at the end of the call. Monitor
 * rectangles are divided by the shared GDK scale into logical pixels, while images stay in device
 * pixels. Focus travels as the window id written in decimal. grab_every_monitor waits for repaint,
 * refuses Xwayland, records the focus, then grabs monitors in listed order, and the first failing
 * grab fails the whole shot.
 */
#include "shell/gtk/x11/monitors_x11.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <limits>

#include "shell/gtk/x11/repaint_x11.h"

namespace bx::shell {

MonitorInfo logical_monitor(const RandrMonitor& m, int scale) {
    // A scale of 0 or less counts as 1. Example: a monitor at x 3840 and 3840 wide at scale 2
    // becomes x 1920 and width 1920.
    const double s = scale > 0 ? scale : 1;
    return MonitorInfo{.id = m.id,
                       .name = m.name,
                       .x = m.x / s,
                       .y = m.y / s,
                       .width = m.width / s,
                       .height = m.height / s,
                       .scale = s,
                       .primary = m.primary};
}

std::optional<std::uint32_t> monitor_at(const std::vector<RandrMonitor>& monitors, int x, int y) {
    for (const auto& m : monitors)
        if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m.id;
    return std::nullopt;
}

// Window 0 gives an empty token, which restore_focus treats as nothing to restore.
FocusToken window_focus_token(std::uint64_t window) { return window ? std::to_string(window) : FocusToken(); }

std::optional<std::uint64_t> window_of_focus_token(const FocusToken& token) {
    std::uint64_t window = 0;
    const char* end = token.data() + token.size();
    // Plain decimal only: the whole token must be consumed, so "12a", a sign or spaces fail, and
    // "0" is refused below.
    auto [at, error] = std::from_chars(token.data(), end, window);
    if (error != std::errc() || at != end || window == 0) return std::nullopt;
    return window;
}

namespace {
int saturating_int(double v) {
    // NaN gives 0 and values past int's range clamp to its ends; std::round takes halves away from
    // zero, so 2.5 gives 3.
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(v);
}
}  // namespace

WindowRect covering_rect(const MonitorInfo& m) {
    // Sizes are raised to 1 so a zero-size monitor still yields a 1 × 1 window.
    return {saturating_int(m.x), saturating_int(m.y), std::max(1, saturating_int(m.width)),
            std::max(1, saturating_int(m.height))};
}

Result<std::vector<MonitorInfo>> X11Monitors::list() {
    auto session = open_x11_grab_session();
    if (!session) return fail(session.error());
    auto listed = (*session)->monitors();
    if (!listed) return fail(listed.error());
    std::vector<MonitorInfo> out;
    // scale() is loaded again for each monitor.
    for (const auto& m : *listed) out.push_back(logical_monitor(m, scale()));
    return out;
}

namespace {
constexpr const char* xwayland_text =
    "no capture path on this desktop: the X display is Xwayland, which shows programs only black; start Brevix "
    "as a Wayland client (with WAYLAND_DISPLAY set and BREVIX_PLATFORM unset)";

// A compositing manager that paints nothing for long is not waited for beyond this.
constexpr std::chrono::milliseconds repaint_bound{1000};

// The kept connection is held only while this runs, so it is free again when the answer goes out. Windows
// of ours just hidden may still be on the screen: the grab waits for them to leave it first.
Result<DesktopShot> grab_every_monitor(int scale) {
    // The wait comes before the session is opened, so the kept connection is not held during it.
    x11_wait_repainted(repaint_bound);
    auto session = open_x11_grab_session();
    if (!session) return fail(session.error());
    auto& grab = **session;
    if (grab.xwayland()) return fail(xwayland_text);
    DesktopShot shot;
    // The focus is read before any grab, from the same session.
    shot.focus = window_focus_token(grab.focused_window());
    auto listed = grab.monitors();
    if (!listed) return fail(listed.error());
    for (const auto& m : *listed) {
        auto image = grab.grab(m);
        if (!image) return fail(image.error());
        shot.monitors.push_back({logical_monitor(m, scale), std::move(*image)});
    }
    return shot;
}
}  // namespace

// `done` runs inline on the calling thread once every copy is finished.
void X11Monitors::grab_all(ShotAnswer done) { done(grab_every_monitor(scale())); }

ScreenAccessState X11Monitors::access() {
    auto session = open_x11_grab_session();
    if (!session) return {ScreenAccess::no_capture_path, session.error()};
    if ((*session)->xwayland()) return {ScreenAccess::no_capture_path, xwayland_text};
    return {ScreenAccess::allowed, "Any program may read the screen of an X11 session."};
}

Status X11Monitors::restore_focus(const FocusToken& token) {
    // An empty token means nothing was focused and succeeds without contacting the server.
    if (token.empty()) return {};
    auto window = window_of_focus_token(token);
    if (!window) return fail("not a window of this display: " + token);
    return x11_focus_window(*window);
}

std::optional<std::uint32_t> X11Monitors::monitor_under_pointer() {
    auto session = open_x11_grab_session();
    if (!session) return std::nullopt;
    // The pointer and the layout come from one session; a pointer on another screen gives nothing.
    auto pointer = (*session)->pointer();
    auto listed = (*session)->monitors();
    if (!pointer || !listed) return std::nullopt;
    return monitor_at(*listed, pointer->first, pointer->second);
}

}  // namespace bx::shell
