// What the settings page is told of the desktop beside the services' own calls: which way the global
// shortcut reaches Brevix, and whether a tray shows Brevix's icon.
//
// The platform seam is getting these as `ShortcutService::status()` and `Tray::host_available()`. Until
// it has them, a service that knows implements the matching interface below and callers ask through
// `shortcut_status_of` and `tray_host_of`; wiring the seam replaces those two with the methods and
// removes this header.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/services.h"

namespace bx::shell {

enum class ShortcutRoute {
    grabbed,          // Brevix receives the key itself
    desktop_binding,  // Brevix keeps a desktop keybinding that runs `brevix --capture`; detail says where
    user_binding,     // the user must bind it; detail is the exact line or step
    unavailable,      // detail says why
};

struct ShortcutStatus {
    ShortcutRoute route = ShortcutRoute::grabbed;
    std::string detail;
    bool operator==(const ShortcutStatus&) const = default;
};

// Told on the main thread whenever a service's status changes after the call that set it up returned
// (a desktop that answers later).
using ShortcutStatusListener = std::function<void(const ShortcutStatus&)>;

class ShortcutStatusSource {
public:
    virtual ~ShortcutStatusSource() = default;
    virtual ShortcutStatus status() = 0;
};

class TrayHostProbe {
public:
    virtual ~TrayHostProbe() = default;
    // Whether a tray host shows the icon now; nothing when that cannot be told.
    virtual std::optional<bool> host_available() = 0;
};

// Nothing when the service does not say.
inline std::optional<ShortcutStatus> shortcut_status_of(ShortcutService& service) {
    if (auto* source = dynamic_cast<ShortcutStatusSource*>(&service)) return source->status();
    return std::nullopt;
}

inline std::optional<bool> tray_host_of(Tray& tray) {
    if (auto* probe = dynamic_cast<TrayHostProbe*>(&tray)) return probe->host_available();
    return std::nullopt;
}

// The route as the settings page names it.
inline const char* route_name(ShortcutRoute route) {
    switch (route) {
        case ShortcutRoute::grabbed: return "grabbed";
        case ShortcutRoute::desktop_binding: return "desktop_binding";
        case ShortcutRoute::user_binding: return "user_binding";
        case ShortcutRoute::unavailable: return "unavailable";
    }
    return "unavailable";
}

}  // namespace bx::shell
