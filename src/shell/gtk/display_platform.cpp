#include "shell/gtk/display_platform.h"

#include <cstdlib>

#include "shell/gtk/wayland/platform_wayland.h"
#include "shell/gtk/x11/platform_x11.h"

namespace bx::shell {

namespace {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

SessionEnv session_env() {
    return {env("BREVIX_PLATFORM"), env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("DISPLAY")};
}

Result<PlatformKind> choose_display_platform(const SessionEnv& e) {
    if (e.brevix_platform == "x11") return PlatformKind::x11;
    if (e.brevix_platform == "wayland") return PlatformKind::wayland;
    if (!e.brevix_platform.empty())
        return fail("BREVIX_PLATFORM must be \"x11\" or \"wayland\", not \"" + e.brevix_platform + "\"");
    if (!e.wayland_display.empty()) return PlatformKind::wayland;
    // GTK reaches a compositor on its default socket without WAYLAND_DISPLAY; an X display set in such
    // a session is a remote or nested one, which is X11's.
    if (e.xdg_session_type == "wayland" && e.display.empty()) return PlatformKind::wayland;
    return PlatformKind::x11;
}

const char* platform_name(PlatformKind kind) { return kind == PlatformKind::wayland ? "wayland" : "x11"; }

Result<std::unique_ptr<DisplayPlatform>> make_display_platform(PlatformKind kind, const std::string& app_id) {
    switch (kind) {
        case PlatformKind::x11: return make_x11_platform();
        case PlatformKind::wayland: return make_wayland_platform(app_id);
    }
    return fail("unknown display platform");
}

}  // namespace bx::shell
