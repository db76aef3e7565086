#include "shell/gtk/wayland/overlays_wayland.h"

#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "shell/gtk/wayland/monitor_match.h"
#include "shell/gtk/wayland/present_time.h"
#include "shell/gtk/wayland/scene_surface_wayland.h"

namespace bx::shell::wayland {

namespace {

constexpr const char* layer_namespace = "brevix-overlay";

std::vector<GdkMonitorFacts> gdk_monitors(GdkDisplay* display) {
    std::vector<GdkMonitorFacts> out;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        // GDK 3 keeps the connector only behind this older call.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        char* plug = gdk_screen_get_monitor_plug_name(screen, i);
        G_GNUC_END_IGNORE_DEPRECATIONS
        out.push_back({plug ? plug : "", r.x, r.y, r.width, r.height});
        g_free(plug);
    }
    return out;
}

// mutter maps a toplevel that does not take the focus just below the focused window (below another
// program's fullscreen window, say), and raises one on request only with a time no older than the last
// user input. The capture follows the person's request: the compositor's clock now (monotonic, in ms) is
// that time.
void activate_toplevel(GtkWidget* window) { gtk_window_present_with_time(GTK_WINDOW(window), present_time_now()); }

// Configured at the monitor's size: a layer surface is never given a frame before its configure, so its
// size says it; a toplevel is also fullscreen by then (mutter's first frame is its default size).
bool configured(const WaylandOverlays::Overlay& o, bool layer_shell) {
    if (o.width <= 0 || o.height <= 0) return false;
    GtkWidget* w = o.window;
    if (gtk_widget_get_allocated_width(w) != o.width || gtk_widget_get_allocated_height(w) != o.height) return false;
    if (layer_shell) return true;
    GdkWindow* gdk = gtk_widget_get_window(w);
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// The scene surface steps aside once GTK's frame is committed (an idle callback runs after the commit), so
// that no older frame of GTK's shows in between.
void withdraw_after_frame(WaylandOverlays::Overlay& o) {
    o.withdraw_idle = g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer data) -> gboolean {
            auto* overlay = static_cast<WaylandOverlays::Overlay*>(data);
            overlay->withdraw_idle = 0;
            overlay->withdraw_after_frame = false;
            overlay->scene->withdraw();
            return G_SOURCE_REMOVE;
        },
        &o, nullptr);
}

// Runs before GTK draws the window's children: until configured, the frame is transparent.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* o = static_cast<WaylandOverlays::Overlay*>(data);
    if (configured(*o, o->owner->layer_shell())) {
        o->framed = true;
        if (o->withdraw_after_frame && !o->withdraw_idle) withdraw_after_frame(*o);
        return FALSE;
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

// The configure that makes it ready may change nothing GTK redraws for by itself.
void on_configure_change(GtkWidget* window, gpointer data) {
    auto* o = static_cast<WaylandOverlays::Overlay*>(data);
    if (configured(*o, o->owner->layer_shell())) gtk_widget_queue_draw(window);
}

gboolean on_state(GtkWidget* window, GdkEventWindowState*, gpointer data) {
    on_configure_change(window, data);
    return FALSE;
}

void on_allocate(GtkWidget* window, GdkRectangle*, gpointer data) { on_configure_change(window, data); }

// GDK gives the window a new surface at its next mapping; the picture over this one goes with it.
void on_unmap(GtkWidget*, gpointer data) {
    auto* o = static_cast<WaylandOverlays::Overlay*>(data);
    o->owner->forget_forward(*o);
    o->framed = false;
    o->withdraw_after_frame = false;
    if (o->withdraw_idle) g_source_remove(std::exchange(o->withdraw_idle, 0));
    o->scene->release();
}

}  // namespace

WaylandOverlays::Overlay::~Overlay() {
    if (withdraw_idle) g_source_remove(withdraw_idle);
}

WaylandOverlays::WaylandOverlays() : layer_shell_(gtk_layer_is_supported()) {}

WaylandOverlays::~WaylandOverlays() {
    for (Overlay* o : overlays_) {
        g_signal_handlers_disconnect_by_data(o->window, o);
        delete o;
    }
}

GtkWidget* WaylandOverlays::new_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (layer_shell_) {
        GtkWindow* w = GTK_WINDOW(window);
        gtk_layer_init_for_window(w);
        gtk_layer_set_namespace(w, layer_namespace);
        gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
        for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP,
                          GTK_LAYER_SHELL_EDGE_BOTTOM})
            gtk_layer_set_anchor(w, edge, TRUE);
        gtk_layer_set_exclusive_zone(w, -1);
        gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
    }
    return window;
}

void WaylandOverlays::adopt(GtkWidget* window, GtkWidget* view) {
    if (find(window)) return;
    auto* o =
        new Overlay{.owner = this, .window = window, .view = view, .scene = std::make_unique<SceneSurface>(window)};
    overlays_.push_back(o);
    // Sized by the compositor, never by its content: mutter fullscreens only a window it may resize.
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_widget_set_size_request(window, -1, -1);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), o);
    g_signal_connect(window, "size-allocate", G_CALLBACK(on_allocate), o);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), o);
    g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), o);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                         auto* gone = static_cast<Overlay*>(data);
                         gone->owner->forget_forward(*gone);
                         std::erase(gone->owner->overlays_, gone);
                         g_signal_handlers_disconnect_by_data(w, gone);
                         delete gone;
                     }),
                     o);
}

WaylandOverlays::Overlay* WaylandOverlays::find(GtkWidget* window) {
    for (Overlay* o : overlays_)
        if (o->window == window) return o;
    return nullptr;
}

void WaylandOverlays::cover(GtkWidget* window, const MonitorInfo& monitor) {
    Overlay* o = find(window);
    GdkDisplay* display = gdk_display_get_default();
    if (!o || !display) return;
    const auto listed = gdk_monitors(display);
    const auto index = match_monitor(monitor, listed);
    if (!index) {
        std::fprintf(stderr, "overlay: no monitor of the desktop is %s (%gx%g at %g,%g)\n", monitor.name.c_str(),
                     monitor.width, monitor.height, monitor.x, monitor.y);
        return;
    }
    GdkMonitor* gdk_monitor = gdk_display_get_monitor(display, int(*index));
    const auto& facts = listed[*index];
    o->width = facts.width;
    o->height = facts.height;
    // The first frame, whatever the compositor makes of it, is at the monitor's size already.
    gtk_window_set_default_size(GTK_WINDOW(window), facts.width, facts.height);
    gtk_window_resize(GTK_WINDOW(window), facts.width, facts.height);
    if (layer_shell_) {
        // Setting it again would remap a shown surface.
        if (o->monitor != gdk_monitor) gtk_layer_set_monitor(GTK_WINDOW(window), gdk_monitor);
    } else {
        gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_display_get_default_screen(display), int(*index));
    }
    o->monitor = gdk_monitor;
}

void WaylandOverlays::set_keyboard(GtkWidget* window, bool exclusive) {
    if (!layer_shell_) return;
    gtk_layer_set_keyboard_mode(
        GTK_WINDOW(window), exclusive ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

void WaylandOverlays::take(GtkWidget* window) {
    Overlay* o = find(window);
    if (!o) return;
    set_keyboard(window, true);
    bring_forward(*o);
    gtk_widget_grab_focus(o->view);
}

// Layer surfaces: the compositor gives the keyboard to an exclusive one itself. Toplevels: the one
// presented last has it on GNOME.
void WaylandOverlays::focus(GtkWidget* window) {
    Overlay* o = find(window);
    if (!o) return;
    bring_forward(*o);
    gtk_widget_grab_focus(o->view);
}

// GTK asks mutter for an activation token and waits for it on the main thread (10-70 ms on a loaded
// machine): the overlay brought forward last, and mapped since, is not asked for again (on a show, the
// overlay that takes the input is mostly the one focused next).
void WaylandOverlays::bring_forward(Overlay& o) {
    if (layer_shell_ || forward_ == &o) return;
    activate_toplevel(o.window);
    forward_ = &o;
}

void WaylandOverlays::drop(GtkWidget* window) {
    if (find(window)) set_keyboard(window, false);
}

// Only once GTK's first frame at the monitor's size is out: the surface is mapped then, and GTK's frame is
// not kept waiting for the subsurface's first paint of the whole window.
bool WaylandOverlays::paint_now(GtkWidget* window, const cairo_region_t* area, const OverlayPainter& paint) {
    Overlay* o = find(window);
    // While GTK repaints the whole picture, the scene surface no longer knows what it shows.
    if (!o || !o->framed || o->withdraw_after_frame || !configured(*o, layer_shell_)) return false;
    if (o->scene->paint(area, paint)) return true;
    // GTK's surface below has not followed the picture while it was covered.
    if (o->scene->shown()) {
        o->withdraw_after_frame = true;
        gtk_widget_queue_draw(window);
    }
    return false;
}

void WaylandOverlays::gtk_paints(GtkWidget* window) {
    Overlay* o = find(window);
    if (o && o->scene->shown()) o->withdraw_after_frame = true;
}

bool WaylandOverlays::covered(GtkWidget* window) {
    const Overlay* o = find(window);
    return o && o->scene->shown() && !o->withdraw_after_frame;
}

}  // namespace bx::shell::wayland
