// The X11 display platform: GTK's X11 backend (forced, and Xlib made thread-safe, before GTK opens the
// display) with the X11 services and overlay handling of this folder.
//   + monitors and pixels: monitors_x11 over grab_x11 (RandR 1.5, MIT-SHM);
//   + global shortcuts: shortcuts_x11 (passive key grabs);
//   + screen overlays: override-redirect popups placed at their monitor's rectangle, which no window manager
//     moves, stacks or decorates, holding the pointer and keyboard while shown (overlay_input_x11), with
//     early pointer moves read from XInput 2 (motion_x11);
//   + windows: focus requests with a current server time, Motif hints for the window manager's actions,
//     the focus asked of the X server, frame pacing by _NET_WM_FRAME_DRAWN;
//   + tray: an XEmbed tray manager is seen through its selection.
//   - cannot: anything of the above for native Wayland clients (under Xwayland grabs are black and key grabs
//     fire only while an X11 window has the focus).
#pragma once

#include <memory>

#include "shell/gtk/display_platform.h"

namespace bx::shell {

std::unique_ptr<DisplayPlatform> make_x11_platform();

// Whether an XEmbed tray manager owns the system-tray selection of GDK's default screen (main thread).
bool xembed_tray_present();

}  // namespace bx::shell
