// Global shortcuts in a Wayland session, as the shell holds them. Wayland shows no program the keys
// pressed in another's window, and Brevix takes no keys from the desktop: a shortcut reaches it through the
// desktop (a portal, a desktop keybinding or a line in the compositor's configuration), the service of
// shortcuts_wayland.h, which this holder passes every call on to; it sees no key events (GDK's keys reach
// the overlays' pages, which handle Escape themselves).
#pragma once

#include <memory>

#include "shell/gtk/display_platform.h"

namespace bx::shell::wayland {

std::unique_ptr<PlatformShortcuts> hold_desktop_shortcuts(std::unique_ptr<ShortcutService> desktop);

}  // namespace bx::shell::wayland
