// Global shortcuts in a Wayland session, as the shell holds them. Wayland shows no program the keys
// pressed in another's window, and Brevix takes no keys from the desktop: a shortcut reaches it through the
// desktop (a portal, a desktop keybinding or a line in the compositor's configuration), which is a
// `ShortcutService` of its own plugged in here. This holder only passes calls on; it sees no key events
// (GDK's keys reach the overlays' pages, which handle Escape themselves).
//
// Until the desktop's service is wired in, `make_pending_desktop_shortcuts` stands in for it: plain Escape,
// which a capture registers while its selection shows, is kept without binding anything (the overlay
// with the keyboard handles Escape); any other shortcut is refused as not wired yet.
#pragma once

#include <memory>

#include "shell/gtk/display_platform.h"

namespace bx::shell::wayland {

std::unique_ptr<PlatformShortcuts> hold_desktop_shortcuts(std::unique_ptr<ShortcutService> desktop);

// SEAM: the desktop's shortcut service (GlobalShortcuts portal, GNOME custom keybinding, the sway line)
// replaces this stand-in in platform_wayland.cpp.
std::unique_ptr<ShortcutService> make_pending_desktop_shortcuts();

}  // namespace bx::shell::wayland
