/*
 * Implements the workarounds declared in quirks.h with GDK and cairo calls.
 */
#include "shell/gtk/quirks.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace bx::shell::quirks {

void paint_now(GdkWindow* window, bool frames_synced) {
    if (!window || frames_synced) return;
    // `gdk_window_process_updates` is deprecated in GTK 3; the guards let it build without
    // warnings.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

cairo_surface_t* record_view(GtkWidget* view) {
    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    // Extents are at least 1×1, since an unallocated view may report zero width or height.
    const cairo_rectangle_t extents{0, 0, double(std::max(1, area.width)), double(std::max(1, area.height))};
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(recording);
    // Calls the widget class's draw handler directly, so only the view's own drawing is recorded.
    GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
    cairo_destroy(cr);
    return recording;
}

void release_upload_pools() {
    GdkWindow* window = gdk_get_default_root_window();
    if (!window) return;
    // A 1×1 surface probes which cairo backend the display uses; only an Xlib one gets the rest.
    cairo_surface_t* display_side = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR_ALPHA, 1, 1);
    if (cairo_surface_get_type(display_side) == CAIRO_SURFACE_TYPE_XLIB) {
        // The pools' last copies must have been read, or cairo keeps them for later.
        gdk_display_sync(gdk_window_get_display(window));
        cairo_surface_destroy(cairo_surface_create_similar_image(display_side, CAIRO_FORMAT_ARGB32, 64, 64));
    }
    cairo_surface_destroy(display_side);
}

}  // namespace bx::shell::quirks
