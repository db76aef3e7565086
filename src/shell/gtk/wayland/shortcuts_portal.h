// The global shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts, version 1 and
// later: KDE Plasma, GNOME 48 and later, Hyprland). One session holds one shortcut, "capture", bound with
// the setting as its preferred trigger (CTRL+grave); Activated reports a press and Deactivated a release
// to the handler, on the main thread, a press held down once. A new setting closes the session and binds
// in a fresh one. The program registers itself with the portal's host registry first, so the desktop can
// name it.
//
// The desktop has the last word: it may ask the user first, keep a trigger the user chose before, or
// refuse. The status is "unavailable" while the answer is awaited, "grabbed" once bound (the detail is the
// desktop's description of the trigger), and "unavailable" with the portal's reason on a refusal, an
// error or a session the desktop closed; the listener hears of every answer.
//
// Does not: bind plain Escape (see desktop_shortcuts.h). Cannot: force the trigger, learn why a desktop
// refused beyond its response code, or work without a portal whose backend implements the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/wayland/desktop_shortcuts.h"
#include "shell/shell.h"

typedef struct _GDBusConnection GDBusConnection;

namespace bx::shell {

struct PortalShortcutOptions {
    std::string app_id;                          // the program's desktop file name without ".desktop"
    std::string description = "Capture Region";  // what the desktop shows beside the trigger
};

std::unique_ptr<DesktopShortcuts> make_portal_shortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser,
                                                        ShortcutStatusListener listener, PortalShortcutOptions options);

// The GlobalShortcuts interface's version on this session bus, or nothing when no portal offers it.
// Waits for the answer (the portal may have to start first).
std::optional<std::uint32_t> portal_shortcuts_version(GDBusConnection* bus);

}  // namespace bx::shell
