/*
 * Paints a parsed scene with cairo and Pango, in list order, each operation inside its own
 * save/restore pair. A clear clips to its rectangle and calls paint_backdrop, so it shows the
 * backdrop again rather than transparency. Text and panel labels share one Pango layout setup.
 * Panels draw a stepped shadow first, then the rounded body, then the centred label.
 */
#include "shell/gtk/overlay_scene_cairo.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace bx::shell {

namespace {
using Op = SceneOp;

void set_color(cairo_t* cr, const SceneColor& c, double alpha = 1) {
    // The extra alpha multiplies the colour's own alpha; panels use it to fade body, shadow and
    // label together.
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is capped at half the shorter side, so a 10 × 30 panel with radius 8 gets r = 5
    // and semicircular ends.
    r = std::min({r, w / 2, h / 2});
    // A new sub-path keeps the shape from joining any current point with a line; the arcs run
    // clockwise from the top-right corner.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

PangoLayout* text_layout(cairo_t* cr, const Op& op) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("system-ui, sans-serif");
    // The size is absolute, in device units scaled by PANGO_SCALE, and is not in points.
    pango_font_description_set_absolute_size(font, op.size * PANGO_SCALE);
    // The parser keeps weight within 100 to 1000, which matches the Pango weight range.
    pango_font_description_set_weight(font, static_cast<PangoWeight>(std::lround(op.weight)));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, op.text.c_str(), static_cast<int>(op.text.size()));
    // The caller owns the layout and must unref it.
    return layout;
}

void paint_panel(cairo_t* cr, const Op& op) {
    const SceneRect& r = op.rect;
    if (op.shadow_color.a > 0 && op.shadow_blur > 0) {
        // A blur approximated by a few widening, fainter copies of the panel's shape.
        constexpr int steps = 6;
        // The widest copy is drawn first. Each copy has alpha op.alpha / 9, so the overlaps build
        // up darkest near the panel.
        for (int i = steps; i >= 1; --i) {
            const double grow = op.shadow_blur * i / steps;
            rounded(cr, r.x - grow, r.y + op.shadow_dy - grow, r.w + 2 * grow, r.h + 2 * grow, op.radius + grow);
            set_color(cr, op.shadow_color, op.alpha / (steps * 1.5));
            cairo_fill(cr);
        }
    }
    rounded(cr, r.x, r.y, r.w, r.h, op.radius);
    set_color(cr, op.color, op.alpha);
    cairo_fill(cr);
    if (op.text.empty()) return;
    PangoLayout* layout = text_layout(cr, op);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    // The label's ink box is centred in the panel by its logical pixel size.
    cairo_move_to(cr, r.x + (r.w - tw) / 2, r.y + (r.h - th) / 2);
    set_color(cr, op.text_color, op.alpha);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}
}  // namespace

void paint_scene(cairo_t* cr, const Scene& scene, const std::function<void(cairo_t*)>& paint_backdrop) {
    for (const Op& op : scene) {
        // Saving and restoring around each operation keeps clips, dashes and line widths from
        // carrying over to the next one.
        cairo_save(cr);
        const SceneRect& r = op.rect;
        switch (op.kind) {
            case Op::Kind::fill:
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                set_color(cr, op.color);
                cairo_fill(cr);
                break;
            case Op::Kind::clear:
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                cairo_clip(cr);
                paint_backdrop(cr);
                break;
            case Op::Kind::stroke:
                cairo_rectangle(cr, r.x, r.y, r.w, r.h);
                cairo_set_line_width(cr, op.width);
                set_color(cr, op.color);
                cairo_stroke(cr);
                break;
            case Op::Kind::line: {
                cairo_move_to(cr, op.x1, op.y1);
                cairo_line_to(cr, op.x2, op.y2);
                cairo_set_line_width(cr, op.width);
                // Default dash values are 0, which leaves the line solid.
                if (op.dash_on + op.dash_off > 0) {
                    const double dash[2] = {op.dash_on, op.dash_off};
                    cairo_set_dash(cr, dash, 2, 0);
                }
                set_color(cr, op.color);
                cairo_stroke(cr);
                break;
            }
            case Op::Kind::text: {
                PangoLayout* layout = text_layout(cr, op);
                // Pango places a layout by its top-left corner, so the move goes up by the
                // baseline's distance from the top. A baseline of 10.5 at y1 = 100 starts the
                // layout at 89.5.
                const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
                cairo_move_to(cr, op.x1, op.y1 - baseline);
                set_color(cr, op.color);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
                break;
            }
            case Op::Kind::panel: paint_panel(cr, op); break;
        }
        cairo_restore(cr);
    }
}

}  // namespace bx::shell
