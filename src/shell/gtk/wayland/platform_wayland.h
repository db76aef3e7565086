// The Wayland display platform: GDK's Wayland backend and nothing else (never X11 through Xwayland, whose
// grabs show programs only black), with the Wayland services of this folder.
//   + monitors and pixels: monitors_wayland over wayland_grab (wlr-screencopy on wlroots compositors, else
//     the desktop portal's Screenshot), ids = the outputs' registry names, layout in logical pixels, images
//     in device pixels; the access (allowed, will ask, refused, no capture path) asked without a dialog;
//   + screen overlays: overlays_wayland (a layer-shell surface on the overlay layer where the compositor
//     offers one, else a fullscreen toplevel on the monitor), first painted once configured at the
//     monitor's size; a drag stays on the surface where it began (the compositor's implicit grab);
//   + global shortcuts: the desktop's own service (shortcuts_wayland: the GlobalShortcuts portal, GNOME's
//     custom keybinding, or the line for sway's configuration), held by shortcut_seam_wayland;
//   + windows: raised with gtk_window_present, the compositor's frame callbacks pace every surface.
//   - cannot: grab the keyboard or pointer (Escape and right-click end a selection through the page that has
//     the keyboard; no global Escape), know the pointer's monitor when a capture starts (the first overlay
//     gets the keyboard on GNOME; on layer shell the compositor picks an exclusive-keyboard surface), hand
//     the focus back (the compositor does when the overlays go), report pointer moves ahead of GTK, take
//     minimise, maximise or resize actions away (GTK draws the window's own decorations), ask the keyboard
//     focus of the compositor, or show an XEmbed tray.
#pragma once

#include <memory>

#include "shell/gtk/display_platform.h"

namespace bx::shell {

// `app_id`: the desktop file's name without ".desktop" (the desktop's shortcut services know Brevix by it).
std::unique_ptr<DisplayPlatform> make_wayland_platform(std::string app_id);

}  // namespace bx::shell
