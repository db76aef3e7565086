/*
 * Reports pointer motion in watched GTK top-level windows straight from XInput 2 motion events. A
 * GDK filter, installed on the first watch, sees every X event. The filter and the "destroy"
 * handlers get the address of watched_, so the EarlyMoves object must stay at one address while
 * they are connected. forget erases a destroyed window's entry, and the destructor removes the
 * filter and disconnects the handlers still registered.
 */
#include "shell/gtk/x11/motion_x11.h"

#include <gtk/gtk.h>

// Xlib last: it defines macros (Status, None, Bool) that clash with our names.
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#undef Status

namespace bx::shell {

namespace {

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* xe = static_cast<XEvent*>(native);
    // Only XI_Motion generic events with loaded cookie data are looked at. Every path returns
    // CONTINUE, so GDK still handles the event.
    if (xe->type != GenericEvent || !xe->xcookie.data || xe->xcookie.evtype != XI_Motion) return GDK_FILTER_CONTINUE;
    const auto* motion = static_cast<const XIDeviceEvent*>(xe->xcookie.data);
    GdkWindow* target = gdk_x11_window_lookup_for_display(gdk_display_get_default(), motion->event);
    if (!target) return GDK_FILTER_CONTINUE;
    // Motion in a child window is matched against the top-level window that contains it.
    target = gdk_window_get_toplevel(target);
    for (const auto& w : *static_cast<std::vector<EarlyMoves::Watched>*>(data)) {
        if (gtk_widget_get_window(w.window) != target) continue;
        // From the root: the event window may be a child, and the window's own place is known here.
        int tx = 0, ty = 0;
        gdk_window_get_position(target, &tx, &ty);
        // The position is the root position in logical pixels minus the window's origin. Example:
        // root_x 1000 at scale 2 with tx 300 gives 200.
        const double s = gtk_widget_get_scale_factor(w.window);
        bool held = false;
        for (int button = 1; button <= 3; ++button)
            held |= button < motion->buttons.mask_len * 8 && XIMaskIsSet(motion->buttons.mask, button);
        w.hook(motion->root_x / s - tx, motion->root_y / s - ty, held);
        // Only the first watched entry for a window gets the event.
        break;
    }
    return GDK_FILTER_CONTINUE;
}

void forget(GtkWidget* window, gpointer data) {
    std::erase_if(*static_cast<std::vector<EarlyMoves::Watched>*>(data),
                  [window](const EarlyMoves::Watched& w) { return w.window == window; });
}

}  // namespace

EarlyMoves::~EarlyMoves() {
    // Passing the same function and data as at installation removes exactly that filter.
    if (installed_) gdk_window_remove_filter(nullptr, on_x_event, &watched_);
    for (const auto& w : watched_) g_signal_handlers_disconnect_by_func(w.window, (gpointer)forget, &watched_);
}

void EarlyMoves::watch(GtkWidget* window, PointerMoveHook hook) {
    if (!installed_) {
        gdk_window_add_filter(nullptr, on_x_event, &watched_);
        installed_ = true;
    }
    watched_.push_back({window, std::move(hook)});
    g_signal_connect(window, "destroy", G_CALLBACK(forget), &watched_);
}

}  // namespace bx::shell
