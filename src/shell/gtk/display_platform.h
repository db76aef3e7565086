// What the shared GTK/WebKitGTK code needs of the display platform beneath it, in one small interface:
// the desktop services that differ by platform (monitors and their pixels, global shortcuts), the screen
// overlays' surfaces and input, and the few window calls GTK 3 leaves to the platform. The platform is
// chosen once at start from the session (`choose_display_platform`). Implementations: x11/ and wayland/.
// Every hook runs on the main thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/services.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;
typedef struct _cairo_region cairo_region_t;

namespace bx::shell {

class MainThread;

enum class PlatformKind { x11, wayland };

// The parts of the environment that name the session.
struct SessionEnv {
    std::string brevix_platform;   // BREVIX_PLATFORM: "x11" or "wayland" overrides the rest (tests)
    std::string wayland_display;   // WAYLAND_DISPLAY
    std::string xdg_session_type;  // XDG_SESSION_TYPE
    std::string display;           // DISPLAY
};

SessionEnv session_env();  // from the process's environment
// A Wayland compositor to talk to makes it Wayland; a session that calls itself Wayland without an X
// display too; anything else is X11. The override wins; an override naming neither is an error.
Result<PlatformKind> choose_display_platform(const SessionEnv& env);
const char* platform_name(PlatformKind kind);

// A shortcut service as the shell holds it: it may see key events before GTK does.
class PlatformShortcuts : public ShortcutService {
public:
    // True when the event was a registered shortcut's key, handled as such, and goes no further.
    virtual bool take_key_event(const GdkEvent* event) = 0;
};

// Called with an early pointer position over an overlay, in the overlay's logical pixels, and whether a
// mouse button is held.
using PointerMoveHook = std::function<void(double x, double y, bool held)>;
// Paints an overlay's whole picture in its logical pixels; the clip it is given limits it.
using OverlayPainter = std::function<void(cairo_t*)>;

class DisplayPlatform {
public:
    virtual ~DisplayPlatform() = default;
    virtual PlatformKind kind() const = 0;

    // --- start-up, before GTK opens the display, and the text when it could not
    virtual void before_gtk_init() = 0;
    virtual std::string no_display_text() const = 0;

    // --- services, made once after GTK is up
    // A platform whose pixels arrive on the main loop (a portal's answer) hands them to a worker (`app.spawn`):
    // `Monitors::grab_all` never answers on the main thread.
    virtual std::unique_ptr<Monitors> make_monitors(App& app, MainThread& main) = 0;
    // `on_status`: told when the desktop answers a registration after it returned (a platform whose
    // registrations answer at once never calls it).
    virtual std::unique_ptr<PlatformShortcuts> make_shortcuts(App& app, MainThread& main, ShortcutHandler handler,
                                                              ShortcutStatusListener on_status) = 0;
    // How to ask whether a tray of the platform's own older kind (X11: an XEmbed tray manager) is there;
    // empty where the platform has none. The StatusNotifier host is asked for by the shared tray.
    virtual std::function<bool()> legacy_tray() = 0;

    // --- every event before GTK handles it (true: it is consumed), and when GTK is done with it
    virtual bool see_event_first(GdkEvent* event) = 0;
    virtual void event_done() = 0;

    // --- screen overlays: one surface per monitor, shown over everything while a capture selects
    virtual GtkWidget* new_overlay_window() = 0;
    // The new overlay and the widget its pointer and key events go to; before it is first shown.
    virtual void adopt_overlay(GtkWidget* window, GtkWidget* view) = 0;
    virtual void cover_monitor(GtkWidget* window, const MonitorInfo& monitor) = 0;
    // Shown and taking input; gets the keyboard; no longer takes input (hidden, click-through).
    virtual void overlay_takes_input(GtkWidget* window) = 0;
    virtual void focus_overlay(GtkWidget* window) = 0;
    virtual void overlay_drops_input(GtkWidget* window) = 0;
    // Reports pointer moves over the overlay as soon as they are read, ahead of GTK's own event at its next
    // frame, until the window is destroyed. A platform that cannot never calls the hook.
    virtual void watch_early_moves(GtkWidget* window, PointerMoveHook hook) = 0;
    // Paints `area` of a shown overlay (logical pixels) and puts it on screen at once, in a surface of the
    // platform's own above the window. False where the platform leaves painting to GTK, or cannot now.
    virtual bool paint_overlay_now(GtkWidget* window, const cairo_region_t* area, const OverlayPainter& paint) = 0;
    // GTK is to paint the overlay whole (a new backdrop, a held dim): a surface of the platform's own steps
    // aside so that GTK's frame shows.
    virtual void overlay_painted_by_gtk(GtkWidget* window) = 0;
    // Whether such a surface shows the overlay now: what GTK paints beneath it is not seen.
    virtual bool overlay_covered(GtkWidget* window) = 0;

    // --- ordinary windows
    // Raises and focuses the window the way the platform's focus-stealing rules honour.
    virtual void present_window(GtkWidget* window) = 0;
    // Takes the window manager's minimise, maximise and resize actions away where they are false.
    virtual void limit_window_actions(GdkWindow* window, bool minimizable, bool maximizable, bool resizable) = 0;
    // Whether the keyboard focus lies inside the top-level window, asked of the display server; nothing
    // when it does not say (GTK's own flag is used then).
    virtual std::optional<bool> focus_within(GdkWindow* toplevel) = 0;
    // Whether the compositor paces the window's frames (see quirks::paint_now).
    virtual bool frames_synced(GdkWindow* window) = 0;
    // The mapped window is about to be hidden: a platform whose grab could still find it on the screen
    // (X11: a compositing manager's last frame) makes its next grab wait until the screen is repainted there.
    virtual void window_leaving_screen(GtkWidget* window) = 0;
};

// The platform's hooks, or why there are none here. `app_id`: the program's desktop file name without
// ".desktop", by which a desktop's services know it.
Result<std::unique_ptr<DisplayPlatform>> make_display_platform(PlatformKind kind, const std::string& app_id);

}  // namespace bx::shell
