// The engine workarounds that need a display: cairo's upload pools let go.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk/quirks.h"
#include "support/shared_memory.h"

namespace bx::testing {
namespace {

// A screen-sized image copied to an X pixmap goes through a shared-memory pool of cairo's, which cairo
// keeps after both are gone; the quirk makes it free the pool.
TEST(Quirks, UploadPoolsAreLetGo) {
    GdkWindow* root = gdk_get_default_root_window();
    ASSERT_NE(root, nullptr);
    const std::size_t before = shared_memory_attached();
    cairo_surface_t* display_side = gdk_window_create_similar_surface(root, CAIRO_CONTENT_COLOR, 1920, 1080);
    ASSERT_EQ(cairo_surface_get_type(display_side), CAIRO_SURFACE_TYPE_XLIB);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1920, 1080);
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 0.2, 0.6, 0.9);
    cairo_paint(cr);
    cairo_destroy(cr);
    cr = cairo_create(display_side);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(image);
    cairo_surface_destroy(display_side);
    ASSERT_GE(shared_memory_attached(), before + 1920 * 1080 * 4) << "the pool outlives the copy";

    shell::quirks::release_upload_pools();
    EXPECT_LE(shared_memory_attached(), before);
}

}  // namespace
}  // namespace bx::testing
