// The desktop's pixels in a Wayland session, by the best path the compositor offers: wlroots screen copy
// where it is there (sway, Hyprland: no dialog), else KWin's own ScreenShot2 where KWin offers it (KDE
// Plasma; where KWin refuses this program, the portal from then on), else the desktop portal's Screenshot
// (GNOME, KDE), else a plain failure. Everything runs on the calling thread (KWin is asked on the
// process's session bus connection, by which it knows the program; the rest over private connections);
// call it from a thread that may block, never the main thread.
// Does: the monitor layout from the compositor (wl_output + xdg-output), every monitor's pixels in its
// device pixels, whether capturing is allowed before anything shows.
// Cannot: capture under a Wayland compositor with neither path; keep the portal's one-time permission
// dialog from showing (the access query says beforehand when it will).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/desktop_shot.h"
#include "shell/gtk/wayland/portal_screenshot.h"

namespace bx::shell::wayland {

enum class GrabPath { screencopy, kwin, portal };

// What the desktop offers. KWin and the portal are only asked about where screen copy is missing, the
// portal only where KWin's call is missing too (or refused this program before).
struct DesktopOffers {
    bool screencopy = false;
    bool kwin_screenshot = false;
    bool screenshot_portal = false;
};

// Screen copy first (no dialog, no file, the fastest), then KWin's call (no file, no encoding), then the
// portal; else "no capture path on this desktop: …".
Result<GrabPath> choose_grab_path(const DesktopOffers& offers);

// `display`: as WAYLAND_DISPLAY takes it; null for the session's own.
Result<std::vector<MonitorInfo>> wayland_monitors(const char* display = nullptr);
Result<std::vector<MonitorShot>> grab_wayland_desktop(const char* display = nullptr);
// For the settings page: allowed (screen copy, or the portal with permission), will ask, refused (the
// permission store says no) or no capture path (neither path, or no compositor to ask), with a plain text.
AccessState wayland_grab_access(const char* display = nullptr);

}  // namespace bx::shell::wayland
