// The overlay scene reader: whatever it accepts can be diffed and painted without harm.
#include <cairo.h>

#include <cstdint>
#include <string>
#include <utility>

#include "shell/gtk/overlay_scene.h"
#include "shell/gtk/overlay_scene_cairo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto scene = bx::shell::parse_scene(std::string(reinterpret_cast<const char*>(data), size));
    if (!scene) return 0;
    // Against nothing, both ways, and against itself with the holes in its dim filled (a selection lifted).
    bx::shell::Scene lifted;
    for (const auto& op : *scene)
        if (op.kind != bx::shell::SceneOp::Kind::clear) lifted.push_back(op);
    for (auto [before, after] : {std::pair{bx::shell::Scene{}, *scene}, std::pair{*scene, bx::shell::Scene{}},
                                 std::pair{*scene, lifted}, std::pair{lifted, *scene}})
        cairo_region_destroy(bx::shell::scene_damage(before, after));
    // Painted into a small image so the paint path sees every accepted value.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    bx::shell::paint_scene(cr, *scene, [](cairo_t* c) { cairo_paint(c); });
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
