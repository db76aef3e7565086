// The seam's `Monitors` in a Wayland session, over the Wayland grab (wayland_grab.h).
//   + monitors: the compositor's outputs in its logical layout (xdg-output), id = the output's registry
//     name (the same for every client while the output exists), name = its connector, scale = device
//     pixels per logical pixel (fractional where the compositor scales so);
//   + pixels: wlr-screencopy where the compositor offers it (sway, Hyprland: no dialog), else the desktop
//     portal's Screenshot (GNOME, KDE), answered on the calling thread, or on one of the application's
//     workers when called on the main thread; images in device pixels; a refusal or an unanswered permission dialog is
//     a plain "not allowed: …" with how to allow it;
//   + access: allowed, will ask (the portal's first time), refused or no capture path, asked without any
//     dialog.
//   - cannot: hand the focus back (the compositor does it when the overlays go: the token is empty), tell
//     the monitor under the pointer (Wayland shows a client the pointer only over its own surfaces), or
//     keep GNOME's one-time permission dialog from showing.
#pragma once

#include <functional>

#include "shell/services.h"

namespace bx::shell::wayland {

class WaylandMonitors final : public Monitors {
public:
    // `on_main_thread` tells whether the caller is the main thread, which must never wait for a grab: a grab
    // asked there runs as one of `app`'s jobs.
    WaylandMonitors(App& app, std::function<bool()> on_main_thread)
        : app_(app), on_main_thread_(std::move(on_main_thread)) {}
    Result<std::vector<MonitorInfo>> list() override;
    void grab_all(ShotAnswer done) override;
    Status restore_focus(const FocusToken&) override { return {}; }
    std::optional<std::uint32_t> monitor_under_pointer() override { return std::nullopt; }
    ScreenAccessState access() override;

private:
    App& app_;
    std::function<bool()> on_main_thread_;
};

}  // namespace bx::shell::wayland
