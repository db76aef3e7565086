/*
 * Implements the Wayland DisplayPlatform. Monitors and shortcuts come from the Wayland services,
 * and every overlay call is forwarded to one WaylandOverlays that is made on the first such call.
 * The class sits in an anonymous namespace, so make_wayland_platform is the only way to get one.
 * The X11-style hooks are empty or return fixed answers: no event filtering, no tray, no
 * window-action limits, and focus is reported as unknown. The first overlay call builds
 * WaylandOverlays, so it must come on the main thread after GDK's display is open.
 */
#include "shell/gtk/wayland/platform_wayland.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/wayland/monitors_wayland.h"
#include "shell/gtk/wayland/overlays_wayland.h"
#include "shell/gtk/wayland/present_time.h"
#include "shell/gtk/wayland/shortcut_seam_wayland.h"
#include "shell/gtk/wayland/shortcuts_wayland.h"

namespace bx::shell {

namespace {

class WaylandPlatform final : public DisplayPlatform {
public:
    explicit WaylandPlatform(std::string app_id) : app_id_(std::move(app_id)) {}

    PlatformKind kind() const override { return PlatformKind::wayland; }

    // This must run before GTK opens its display. GDK then uses only its Wayland backend and never
    // falls back to X11 through Xwayland.
    void before_gtk_init() override { gdk_set_allowed_backends("wayland"); }

    // An unset or empty WAYLAND_DISPLAY gets its own message. Otherwise the name is quoted; for
    // example "wayland-1" gives: cannot connect to the Wayland display "wayland-1".
    std::string no_display_text() const override {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (!display || !*display)
            return "no Wayland display (WAYLAND_DISPLAY is not set, and wayland-0 did not answer)";
        return std::string("cannot connect to the Wayland display \"") + display + "\"";
    }

    std::unique_ptr<Monitors> make_monitors(App& app, MainThread& main) override {
        // The monitors use this lambda to ask whether they are on the main thread. It captures
        // `main` by reference, so the MainThread must outlive the returned Monitors.
        return std::make_unique<wayland::WaylandMonitors>(app, [&main] { return main.is_current(); });
    }

    std::unique_ptr<PlatformShortcuts> make_shortcuts(App& app, MainThread&, ShortcutHandler handler,
                                                      ShortcutStatusListener on_status) override {
        // The MainThread goes unused here. The accelerator parser and app_id_ go to
        // make_wayland_shortcuts, and hold_desktop_shortcuts wraps the result.
        return wayland::hold_desktop_shortcuts(make_wayland_shortcuts(
            app, std::move(handler), [](std::string_view text) { return parse_accelerator(text); },
            std::move(on_status), app_id_));
    }

    // An empty function means no legacy tray is offered.
    std::function<bool()> legacy_tray() override { return {}; }

    // Events always reach GTK unfiltered, and there is nothing to finish afterwards.
    bool see_event_first(GdkEvent*) override { return false; }
    void event_done() override {}

    // Made on first use: the compositor's offers are known once GDK's display is open.
    GtkWidget* new_overlay_window() override { return overlays().new_window(); }
    void adopt_overlay(GtkWidget* window, GtkWidget* view) override { overlays().adopt(window, view); }
    void cover_monitor(GtkWidget* window, const MonitorInfo& monitor) override { overlays().cover(window, monitor); }
    void overlay_takes_input(GtkWidget* window) override { overlays().take(window); }
    void focus_overlay(GtkWidget* window) override { overlays().focus(window); }
    void overlay_drops_input(GtkWidget* window) override { overlays().drop(window); }
    // Early pointer moves are never reported, and the hook is discarded.
    void watch_early_moves(GtkWidget*, PointerMoveHook) override {}
    bool paint_overlay_now(GtkWidget* window, const cairo_region_t* area, const OverlayPainter& paint) override {
        return overlays().paint_now(window, area, paint);
    }
    void overlay_painted_by_gtk(GtkWidget* window) override { overlays().gtk_paints(window); }
    bool overlay_covered(GtkWidget* window) override { return overlays().covered(window); }

    // Without a time GTK asks nothing of the compositor (or only with a launch's token).
    void present_window(GtkWidget* window) override {
        gtk_window_present_with_time(GTK_WINDOW(window), wayland::present_time_now());
    }
    void limit_window_actions(GdkWindow*, bool, bool, bool) override {}
    // Returning nullopt means the keyboard focus is not known to this platform.
    std::optional<bool> focus_within(GdkWindow*) override { return std::nullopt; }
    // Painting between two frames would only wait for the compositor's next frame callback.
    bool frames_synced(GdkWindow*) override { return true; }
    // The compositor takes the pixels of a grab from its own scene, never from a stale frame of ours.
    void window_leaving_screen(GtkWidget*) override {}

private:
    // Every overlay method goes through this one instance, so its state, such as the overlay last
    // brought forward, is shared across all overlay windows.
    wayland::WaylandOverlays& overlays() {
        if (!overlays_) overlays_ = std::make_unique<wayland::WaylandOverlays>();
        return *overlays_;
    }

    std::string app_id_;
    std::unique_ptr<wayland::WaylandOverlays> overlays_;
};

}  // namespace

// The app id is taken by value and moved into the platform.
std::unique_ptr<DisplayPlatform> make_wayland_platform(std::string app_id) {
    return std::make_unique<WaylandPlatform>(std::move(app_id));
}

}  // namespace bx::shell
