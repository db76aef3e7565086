// Screen overlays in a Wayland session: one surface per monitor, exactly covering it, above panels.
//   + where the compositor offers zwlr_layer_shell_v1 (sway, Hyprland, KDE): a layer surface on the overlay
//     layer, anchored to every edge, exclusive zone −1 (it covers panels instead of making room for them),
//     exclusive keyboard while it takes input, on the monitor's GdkMonitor;
//   + elsewhere (GNOME): a fullscreen toplevel on the monitor (gtk_window_fullscreen_on_monitor), which
//     mutter stacks above the top bar;
//   + a toplevel is raised and focused with a current time (present_time.h): mutter grants it while a
//     window of Brevix's has the keyboard, as when the keyboard moves from one overlay to another;
//   + a monitor of the grab is GDK's monitor with its connector, else its logical rectangle (monitor_match);
//   + nothing is painted until the compositor has configured the surface at the monitor's size: a frame
//     before that (GNOME's first one is 200×200) is drawn fully transparent, and the page is not drawn;
//   + a changed part of a scene is painted and shown at once in a subsurface of its own
//     (scene_surface_wayland.h), not through GTK's next frame;
//   + pointer: the compositor's implicit grab keeps a drag on the surface where the button went down, as
//     the X11 overlays do across monitors; keys: the overlay with the keyboard hands Escape to its page.
//   + GNOME 43: each show maps a new window for mutter, which carries no time of its own, so mutter gives it
//     the focus and stacks it on top whichever window the person clicked last (GNOME's keybinding launcher
//     hands `brevix --capture` no activation token, and none is needed); GTK's xdg-activation requests
//     for it mostly end as "demands attention" and change nothing; each one costs a round trip that GTK waits
//     for on the main thread, so an overlay is brought forward once while it stays mapped;
//   - GNOME: the window is fullscreen on its monitor a few frames after the page is armed; a press in
//     that moment goes to the window below it (nobody presses before the dim shows).
//   - cannot: take the keyboard or pointer from other programs (no global Escape: the page's own Escape
//     and right-click end a selection), choose which layer surface gets the keyboard (the compositor gives
//     it to an exclusive-keyboard surface; any overlay with it serves), learn the pointer's monitor before
//     an overlay is under it, or keep GNOME's notification banners below a fullscreen overlay.
#pragma once

#include <memory>
#include <vector>

#include "shell/gtk/display_platform.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkMonitor GdkMonitor;

namespace bx::shell::wayland {

class SceneSurface;

class WaylandOverlays {
public:
    // Main thread, all of it, once GDK's display is open.
    WaylandOverlays();
    ~WaylandOverlays();
    WaylandOverlays(const WaylandOverlays&) = delete;
    WaylandOverlays& operator=(const WaylandOverlays&) = delete;

    bool layer_shell() const { return layer_shell_; }

    GtkWidget* new_window();
    void adopt(GtkWidget* window, GtkWidget* view);
    void cover(GtkWidget* window, const MonitorInfo& monitor);
    void take(GtkWidget* window);
    void focus(GtkWidget* window);
    void drop(GtkWidget* window);
    bool paint_now(GtkWidget* window, const cairo_region_t* area, const OverlayPainter& paint);
    void gtk_paints(GtkWidget* window);
    bool covered(GtkWidget* window);

    struct Overlay {
        WaylandOverlays* owner = nullptr;
        GtkWidget* window = nullptr;
        GtkWidget* view = nullptr;
        GdkMonitor* monitor = nullptr;  // as last covered; GDK's, not ours
        int width = 0, height = 0;      // the monitor's logical size
        bool framed = false;            // GTK has drawn a frame at the monitor's size since it was mapped
        std::unique_ptr<SceneSurface> scene;
        bool withdraw_after_frame = false;  // GTK paints the whole picture anew: the scene surface goes then
        unsigned withdraw_idle = 0;
        ~Overlay();
    };
    // An overlay unmapped or gone is brought forward again the next time.
    void forget_forward(const Overlay& o) {
        if (forward_ == &o) forward_ = nullptr;
    }

private:
    Overlay* find(GtkWidget* window);
    void set_keyboard(GtkWidget* window, bool exclusive);
    void bring_forward(Overlay& o);

    bool layer_shell_ = false;
    std::vector<Overlay*> overlays_;
    const Overlay* forward_ = nullptr;  // the overlay brought forward last, while it stays mapped
};

}  // namespace bx::shell::wayland
