#include "shell/gtk/x11/platform_x11.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "shell/gtk/x11/monitors_x11.h"
#include "shell/gtk/x11/motion_x11.h"
#include "shell/gtk/x11/overlay_input_x11.h"
#include "shell/gtk/x11/repaint_x11.h"
#include "shell/gtk/x11/shortcuts_x11.h"

// Xlib last: it defines macros (Status, None, Bool) that clash with our names.
#include <gdk/gdkx.h>
#undef Status

namespace bx::shell {

bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    const Atom atom = XInternAtom(x, selection.c_str(), True);
    return atom != None && XGetSelectionOwner(x, atom) != None;
}

namespace {

class X11Platform final : public DisplayPlatform {
public:
    ~X11Platform() override {
        if (screen_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), screen_handler_);
    }

    PlatformKind kind() const override { return PlatformKind::x11; }

    void before_gtk_init() override {
        // Monitor grabs use Xlib connections of their own on worker threads.
        XInitThreads();
        gdk_set_allowed_backends("x11");
    }

    std::string no_display_text() const override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) return "no X display (DISPLAY is not set)";
        return std::string("cannot open the X display \"") + display + "\"";
    }

    std::unique_ptr<Monitors> make_monitors(App&, MainThread&) override {
        // The scale may follow the desktop's settings; the monitors read it on other threads.
        scale_->store(gdk_scale());
        if (GdkScreen* screen = gdk_screen_get_default(); screen && !screen_handler_)
            screen_handler_ = g_signal_connect_swapped(screen, "monitors-changed", G_CALLBACK(+[](gpointer scale) {
                                                           static_cast<std::atomic<int>*>(scale)->store(gdk_scale());
                                                       }),
                                                       scale_.get());
        return std::make_unique<X11Monitors>(scale_);
    }

    std::unique_ptr<PlatformShortcuts> make_shortcuts(App& app, MainThread& main, ShortcutHandler handler,
                                                      ShortcutStatusListener) override {
        return make_x11_shortcuts(app, main, std::move(handler));
    }

    std::function<bool()> legacy_tray() override { return xembed_tray_present; }

    bool see_event_first(GdkEvent* event) override { return overlay_input_.observe(event); }
    void event_done() override { overlay_input_.settle(); }

    // A popup is override-redirect from the start. Some compositing managers pace the frames of the
    // windows they manage only; mutter paces a popup's too (see quirks::paint_now).
    GtkWidget* new_overlay_window() override { return gtk_window_new(GTK_WINDOW_POPUP); }
    void adopt_overlay(GtkWidget* window, GtkWidget* view) override { overlay_input_.adopt(window, view); }

    void cover_monitor(GtkWidget* window, const MonitorInfo& monitor) override {
        const WindowRect r = covering_rect(monitor);
        gtk_widget_set_size_request(window, r.width, r.height);
        gtk_window_resize(GTK_WINDOW(window), r.width, r.height);
        gtk_window_move(GTK_WINDOW(window), r.x, r.y);
    }

    void overlay_takes_input(GtkWidget* window) override { overlay_input_.take(window); }
    void focus_overlay(GtkWidget* window) override { overlay_input_.focus(window); }
    void overlay_drops_input(GtkWidget* window) override { overlay_input_.drop(window); }
    void watch_early_moves(GtkWidget* window, PointerMoveHook hook) override {
        early_moves_.watch(window, std::move(hook));
    }
    // GTK paints an overlay into its window at once (see quirks::paint_now).
    bool paint_overlay_now(GtkWidget*, const cairo_region_t*, const OverlayPainter&) override { return false; }
    void overlay_painted_by_gtk(GtkWidget*) override {}
    bool overlay_covered(GtkWidget*) override { return false; }

    void present_window(GtkWidget* window) override {
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* gdk = gtk_widget_get_window(window);
        // Focus-stealing prevention honours a request that carries a current server time.
        if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
        gtk_window_present_with_time(GTK_WINDOW(window), time);
    }

    // GTK 3 has no call for these; the Motif hints set here (after GTK's own realize, before the first map)
    // are what window managers read to drop the actions and their title-bar buttons.
    void limit_window_actions(GdkWindow* gdk, bool minimizable, bool maximizable, bool resizable) override {
        if (!gdk || (minimizable && maximizable)) return;
        // With the ALL bit set, the other bits name what is taken away.
        int functions = GDK_FUNC_ALL, decorations = GDK_DECOR_ALL;
        if (!minimizable) {
            functions |= GDK_FUNC_MINIMIZE;
            decorations |= GDK_DECOR_MINIMIZE;
        }
        if (!maximizable) {
            functions |= GDK_FUNC_MAXIMIZE;
            decorations |= GDK_DECOR_MAXIMIZE;
        }
        if (!resizable) {
            functions |= GDK_FUNC_RESIZE;
            decorations |= GDK_DECOR_RESIZEH;
        }
        gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(functions));
        gdk_window_set_decorations(gdk, static_cast<GdkWMDecoration>(decorations));
    }

    std::optional<bool> focus_within(GdkWindow* toplevel) override { return x11_focus_within(toplevel); }

    // GDK's own test for pacing a window's frames by the compositing manager's "frame drawn" answers.
    bool frames_synced(GdkWindow* gdk) override {
        return GDK_IS_X11_WINDOW(gdk) &&
               gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                                   gdk_atom_intern_static_string("_NET_WM_FRAME_DRAWN"));
    }

    void window_leaving_screen(GtkWidget* window) override {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        const int s = gtk_widget_get_scale_factor(window);
        x11_watch_repaint({frame.x * s, frame.y * s, frame.width * s, frame.height * s});
    }

private:
    static int gdk_scale() {
        GdkWindow* root = gdk_get_default_root_window();
        return root ? gdk_window_get_scale_factor(root) : 1;
    }

    OverlayInput overlay_input_;
    EarlyMoves early_moves_;
    SharedScale scale_ = std::make_shared<std::atomic<int>>(1);
    gulong screen_handler_ = 0;
};

}  // namespace

std::unique_ptr<DisplayPlatform> make_x11_platform() { return std::make_unique<X11Platform>(); }

}  // namespace bx::shell
