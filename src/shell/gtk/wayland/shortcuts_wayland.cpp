#include "shell/gtk/wayland/shortcuts_wayland.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

#include "base/ascii.h"
#include "base/command_line.h"
#include "shell/gtk/wayland/shortcuts_compositor.h"
#include "shell/gtk/wayland/shortcuts_gnome.h"
#include "shell/gtk/wayland/shortcuts_portal.h"

namespace bx::shell {
namespace {

bool names_desktop(std::string_view desktops, std::string_view name) {
    while (!desktops.empty()) {
        const auto colon = desktops.find(':');
        if (ascii_equal_ignore_case(desktops.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) break;
        desktops.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

WaylandShortcutWay choose_wayland_shortcuts(const WaylandDesktop& desktop) {
    if (desktop.portal_shortcuts) return WaylandShortcutWay::portal;
    if (desktop.gnome_keybindings && names_desktop(desktop.current_desktop, "GNOME"))
        return WaylandShortcutWay::gnome_keybinding;
    if (desktop.sway || names_desktop(desktop.current_desktop, "sway")) return WaylandShortcutWay::sway_line;
    return WaylandShortcutWay::command;
}

WaylandDesktop probe_wayland_desktop() {
    WaylandDesktop desktop;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        desktop.portal_shortcuts = portal_shortcuts_version(bus);
        g_object_unref(bus);
    }
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) desktop.current_desktop = current;
    desktop.gnome_keybindings = gnome_keybindings_available();
    const char* sway = std::getenv("SWAYSOCK");
    desktop.sway = sway && *sway;
    return desktop;
}

std::unique_ptr<DesktopShortcuts> make_wayland_shortcuts(App& app, ShortcutHandler handler, AcceleratorParser parser,
                                                         ShortcutStatusListener listener, const std::string& app_id) {
    const WaylandShortcutWay way = choose_wayland_shortcuts(probe_wayland_desktop());
    // The program a desktop binding starts; the bare name when its path cannot be read. An update
    // replaced the file the running program came from, at the same path.
    auto program = running_executable();
    std::string path = program ? *program : "brevix";
    if (constexpr std::string_view replaced = " (deleted)"; path.ends_with(replaced))
        path.resize(path.size() - replaced.size());
    switch (way) {
        case WaylandShortcutWay::portal:
            return make_portal_shortcuts(app, std::move(handler), std::move(parser), std::move(listener),
                                         {.app_id = app_id});
        case WaylandShortcutWay::gnome_keybinding: return make_gnome_shortcuts(std::move(parser), path);
        case WaylandShortcutWay::sway_line: return make_compositor_shortcuts(std::move(parser), path, Compositor::sway);
        case WaylandShortcutWay::command: break;
    }
    return make_compositor_shortcuts(std::move(parser), path, Compositor::other);
}

}  // namespace bx::shell
