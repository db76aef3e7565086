// Which global-shortcut service a Wayland session gets, decided once at start from what the desktop
// offers: the GlobalShortcuts portal wherever one answers (KDE Plasma, GNOME 48 and later, Hyprland);
// GNOME's custom keybinding on an older GNOME; a configuration line for the user on sway; elsewhere the
// command for the user to bind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/wayland/desktop_shortcuts.h"
#include "shell/shell.h"

namespace bx::shell {

struct WaylandDesktop {
    std::optional<std::uint32_t> portal_shortcuts;  // the portal interface's version, when one answers
    std::string current_desktop;                    // XDG_CURRENT_DESKTOP: names joined by ":"
    bool gnome_keybindings = false;                 // GNOME's keybinding schemas are installed
    bool sway = false;                              // SWAYSOCK is set
};

enum class WaylandShortcutWay { portal, gnome_keybinding, sway_line, command };

WaylandShortcutWay choose_wayland_shortcuts(const WaylandDesktop& desktop);

// Reads the environment and asks the session bus (waiting for the portal, which may have to start).
WaylandDesktop probe_wayland_desktop();

// The portal's service, replaced by the keybinding's (made then, with the shortcut the portal was asked
// for) once the portal refuses: on GNOME, xdg-desktop-portal 1.16 offers GlobalShortcuts through another
// desktop's backend when one is installed (KDE's), which then fails. The switch happens from the main
// loop, never inside the portal's own answer. Main thread.
using ShortcutServiceMaker = std::function<std::unique_ptr<ShortcutService>(ShortcutStatusListener)>;
std::unique_ptr<ShortcutService> portal_then_keybinding(ShortcutServiceMaker portal, ShortcutServiceMaker keybinding,
                                                        ShortcutStatusListener listener);

// The service `choose_wayland_shortcuts` names for this session (the portal falling back to GNOME's
// keybinding on GNOME). `app_id`: the desktop file's name without ".desktop".
std::unique_ptr<ShortcutService> make_wayland_shortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser,
                                                        ShortcutStatusListener listener, const std::string& app_id);

}  // namespace bx::shell
