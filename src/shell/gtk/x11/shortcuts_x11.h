// Global shortcuts on X11.
//   + a passive key grab (XGrabKey) on the root window of GDK's display for the modifiers with every
//     combination of CapsLock, NumLock and ScrollLock, so a lock key never kills the shortcut;
//   + a combination another client holds fails with a clear text instead of staying silent, and its
//     status says so (`unavailable` with that text); a registered one is `grabbed`;
//   + detectable auto-repeat on, a held key reports one press; presses and releases on the main thread;
//   + while a keyboard grab of ours is active (the screen overlays'), the passive grabs do not fire: the
//     keys that reach our windows are offered to `take_key_event`, so the shortcuts keep working.
//   - cannot: grab under Wayland (keys reach us only while one of our Xwayland windows has the focus), or
//     tell which program holds a refused combination.
#pragma once

#include <memory>

#include "shell/gtk/display_platform.h"

namespace bx::shell {

class MainThread;

// GDK's display must be open; without an X11 one every registration fails.
std::unique_ptr<PlatformShortcuts> make_x11_shortcuts(App& app, MainThread& main, ShortcutHandler handler);

}  // namespace bx::shell
