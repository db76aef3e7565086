// The overlay scene reader: whatever it accepts can be diffed and painted without harm.
#include <cairo.h>

#include <cstdint>
#include <string>

#include "shell/gtk/overlay_scene.h"
#include "shell/gtk/overlay_scene_cairo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto scene = bx::shell::parse_scene(std::string(reinterpret_cast<const char*>(data), size));
    if (!scene) return 0;
    cairo_region_t* damage = bx::shell::scene_damage({}, *scene);
    cairo_region_destroy(damage);
    // Painted into a small image so the paint path sees every accepted value.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    bx::shell::paint_scene(cr, *scene, [](cairo_t* c) { cairo_paint(c); });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
