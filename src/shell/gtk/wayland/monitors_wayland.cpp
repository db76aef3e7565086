/*
 * Puts the Wayland grab behind the Monitors seam, with listing and access passed straight through.
 */
#include "shell/gtk/wayland/monitors_wayland.h"

#include "shell/gtk/wayland/wayland_grab.h"

namespace bx::shell::wayland {

Result<std::vector<MonitorInfo>> WaylandMonitors::list() { return wayland_monitors(); }

namespace {
Result<DesktopShot> grab_desktop() {
    auto shots = grab_wayland_desktop();
    if (!shots) return fail(shots.error());
    return DesktopShot{.monitors = std::move(*shots), .focus = {}};
}
}  // namespace

void WaylandMonitors::grab_all(ShotAnswer done) {
    // Without a way to tell, or off the main thread, the grab runs here and blocks; on the main
    // thread it runs as one of app_'s jobs.
    if (!on_main_thread_ || !on_main_thread_()) return done(grab_desktop());
    app_.spawn([done = std::move(done)] { done(grab_desktop()); });
}

ScreenAccessState WaylandMonitors::access() { return wayland_grab_access(); }

}  // namespace bx::shell::wayland
