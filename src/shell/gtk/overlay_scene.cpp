/*
 * Validates overlay scenes and works out which pixels change between two of them. parse_scene
 * turns a JSON array into SceneOps through read_op and the range-checked readers, and rejects the
 * whole scene at the first bad field. scene_damage splits each scene into a leading dim layer (a
 * fill followed by clears), compared by the pixels it dims, and then pairs the remaining
 * operations by position. A changed pair adds the union of both areas, or only their symmetric
 * difference when a fill or clear keeps its paint. add_op_area gives each kind a bounding area
 * generous enough to cover antialiasing, stroke width and shadows.
 */
#include "shell/gtk/overlay_scene.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "base/json.h"

namespace bx::shell {

namespace {
// More operations than this and parse_scene refuses the scene before reading any of them.
constexpr std::size_t max_ops = 256;
constexpr std::size_t max_text = 512;
// Bounds every coordinate and size at parse time, and add_rect clamps to the same bound, so the
// int conversions there cannot overflow.
constexpr double max_coord = 1e6;

using Op = SceneOp;

// An absent key succeeds and leaves the SceneOp default untouched; a present key must be a finite
// number within [lo, hi].
bool read_number(const Json& j, const char* key, double& out, double lo, double hi) {
    auto it = j.find(key);
    if (it == j.end()) return true;  // keeps the default
    if (!it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The array must have exactly n numbers. With sizes_last, entries from index 2 on (w and h of a
// rect) must not be negative.
bool read_numbers(const Json& j, const char* key, double* out, std::size_t n, bool sizes_last = false) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_array() || it->size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Json& v = (*it)[i];
        if (!v.is_number()) return false;
        out[i] = v.get<double>();
        if (!std::isfinite(out[i]) || std::fabs(out[i]) > max_coord) return false;
        if (sizes_last && i >= 2 && out[i] < 0) return false;
    }
    return true;
}

bool read_rect(const Json& j, SceneRect& r) {
    double v[4];
    if (!read_numbers(j, "rect", v, 4, true)) return false;
    r = {v[0], v[1], v[2], v[3]};
    return true;
}

// Accepts any colour string gdk_rgba_parse reads, for example "#fff" or "rgba(0, 0, 0, 0.42)". An
// absent key fails only when required.
bool read_color(const Json& j, const char* key, SceneColor& out, bool required) {
    auto it = j.find(key);
    if (it == j.end()) return !required;
    if (!it->is_string()) return false;
    GdkRGBA rgba;
    if (!gdk_rgba_parse(&rgba, it->get_ref<const std::string&>().c_str())) return false;
    out = {rgba.red, rgba.green, rgba.blue, rgba.alpha};
    return true;
}

bool read_text(const Json& j, const char* key, std::string& out, bool required) {
    auto it = j.find(key);
    if (it == j.end()) return !required;
    // The length limit counts bytes, not characters.
    if (!it->is_string() || it->get_ref<const std::string&>().size() > max_text) return false;
    out = it->get<std::string>();
    return true;
}

bool read_font(const Json& j, Op& op) {
    return read_number(j, "size", op.size, 1, 200) && read_number(j, "weight", op.weight, 100, 1000);
}

// Checks only the fields its operation kind uses, and ignores unknown keys.
Result<Op> read_op(const Json& j) {
    if (!j.is_object()) return fail("an operation is not an object");
    auto kind = j.find("op");
    if (kind == j.end() || !kind->is_string()) return fail("an operation has no name");
    const std::string& name = kind->get_ref<const std::string&>();
    Op op;
    bool ok = true;
    if (name == "fill") {
        op.kind = Op::Kind::fill;
        ok = read_rect(j, op.rect) && read_color(j, "color", op.color, true);
    } else if (name == "clear") {
        op.kind = Op::Kind::clear;
        ok = read_rect(j, op.rect);
    } else if (name == "stroke") {
        op.kind = Op::Kind::stroke;
        ok = read_rect(j, op.rect) && read_color(j, "color", op.color, true) &&
             read_number(j, "width", op.width, 0, 100);
    } else if (name == "line") {
        op.kind = Op::Kind::line;
        double from[2], to[2];
        ok = read_numbers(j, "from", from, 2) && read_numbers(j, "to", to, 2) &&
             read_color(j, "color", op.color, true) && read_number(j, "width", op.width, 0, 100);
        if (ok) op.x1 = from[0], op.y1 = from[1], op.x2 = to[0], op.y2 = to[1];
        // A dash needs both parts non-negative and at least one positive; a zero period would make
        // cairo_set_dash fail.
        if (ok && j.contains("dash")) {
            double dash[2];
            ok = read_numbers(j, "dash", dash, 2) && dash[0] >= 0 && dash[1] >= 0 && dash[0] + dash[1] > 0;
            if (ok) op.dash_on = dash[0], op.dash_off = dash[1];
        }
    } else if (name == "text") {
        op.kind = Op::Kind::text;
        double at[2];
        ok = read_numbers(j, "at", at, 2) && read_text(j, "text", op.text, true) &&
             read_color(j, "color", op.color, true) && read_font(j, op);
        if (ok) op.x1 = at[0], op.y1 = at[1];
    } else if (name == "panel") {
        op.kind = Op::Kind::panel;
        ok = read_rect(j, op.rect) && read_color(j, "color", op.color, true) &&
             read_number(j, "radius", op.radius, 0, 1000) && read_number(j, "alpha", op.alpha, 0, 1) &&
             read_text(j, "text", op.text, false) && read_color(j, "textColor", op.text_color, false) &&
             read_font(j, op);
        if (ok && j.contains("shadow")) {
            // The shadow defaults stay in place unless a shadow object is given, and if one is
            // given its colour is required.
            const Json& s = j["shadow"];
            ok = s.is_object() && read_number(s, "dy", op.shadow_dy, -100, 100) &&
                 read_number(s, "blur", op.shadow_blur, 0, 100) && read_color(s, "color", op.shadow_color, true);
        }
    } else {
        return fail("unknown operation \"" + name + "\"");
    }
    if (!ok) return fail("malformed \"" + name + "\" operation");
    return op;
}

// The whole pixels a rectangle touches, or (`inner`) only those it covers entirely.
void add_rect(cairo_region_t* region, double x0, double y0, double x1, double y1, bool inner = false) {
    // With inner, a rectangle from x=1.2 to 3.7 covers only pixel column 2 (ceil 2, floor 3);
    // otherwise it touches columns 1 to 3 (floor 1, ceil 4).
    const double lo = -max_coord, hi = max_coord;
    auto down = [inner](double v) { return inner ? std::ceil(v) : std::floor(v); };
    auto up = [inner](double v) { return inner ? std::floor(v) : std::ceil(v); };
    x0 = std::clamp(down(x0), lo, hi), y0 = std::clamp(down(y0), lo, hi);
    x1 = std::clamp(up(x1), lo, hi), y1 = std::clamp(up(y1), lo, hi);
    // Empty and inverted rectangles, and inner rectangles narrower than one whole pixel, add
    // nothing.
    if (x1 <= x0 || y1 <= y0) return;
    const cairo_rectangle_int_t r{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
    cairo_region_union_rectangle(region, &r);
}

// The caller owns the region it returns and must destroy it.
cairo_region_t* rect_region(const SceneRect& r, bool inner = false) {
    cairo_region_t* region = cairo_region_create();
    add_rect(region, r.x, r.y, r.x + r.w, r.y + r.h, inner);
    return region;
}

// The pixels a rectangle's edges cross: part of them painted, part not.
void add_edge_pixels(cairo_region_t* region, const SceneRect& r) {
    // Subtracting the fully covered pixels from the touched ones leaves the ring of partly covered
    // pixels, which is empty for an integer-aligned rectangle.
    cairo_region_t* outer = rect_region(r);
    cairo_region_t* inner = rect_region(r, true);
    cairo_region_subtract(outer, inner);
    cairo_region_union(region, outer);
    cairo_region_destroy(outer);
    cairo_region_destroy(inner);
}

// A scene's leading fill and the clears cut out of it right after: the backdrop dimmed in one colour
// where the fill lies outside every clear, and as it is everywhere else, however the rectangles lie.
struct DimLayer {
    // Null when the scene does not start with a fill; then ops stays 0 and both regions stay
    // empty.
    const SceneOp* fill = nullptr;
    std::size_t ops = 0;                             // the operations it takes, from the first
    cairo_region_t* dimmed = cairo_region_create();  // whole pixels of the dim alone
    cairo_region_t* edges = cairo_region_create();   // pixels an edge of the fill or a clear crosses

    explicit DimLayer(const Scene& scene) {
        if (scene.empty() || scene.front().kind != SceneOp::Kind::fill) return;
        fill = &scene.front();
        ops = 1;
        // Starts from the pixels the fill covers whole; each clear then cuts out every pixel it
        // touches.
        add_rect(dimmed, fill->rect.x, fill->rect.y, fill->rect.x + fill->rect.w, fill->rect.y + fill->rect.h, true);
        add_edge_pixels(edges, fill->rect);
        // Only clears directly after the fill belong to the layer; later clears are paired like
        // any other operation.
        for (; ops < scene.size() && scene[ops].kind == SceneOp::Kind::clear; ++ops) {
            cairo_region_t* hole = rect_region(scene[ops].rect);
            cairo_region_subtract(dimmed, hole);
            cairo_region_destroy(hole);
            add_edge_pixels(edges, scene[ops].rect);
        }
    }
    ~DimLayer() {
        cairo_region_destroy(dimmed);
        cairo_region_destroy(edges);
    }
    DimLayer(const DimLayer&) = delete;
    DimLayer& operator=(const DimLayer&) = delete;
};

// Where two dim layers paint differently.
void add_dim_damage(cairo_region_t* damage, const Scene& before, const DimLayer& a, const Scene& after,
                    const DimLayer& b) {
    // An identical prefix of the same length paints the same, so it adds no damage.
    if (a.ops == b.ops && std::equal(before.begin(), before.begin() + std::ptrdiff_t(a.ops), after.begin())) return;
    // A colour change repaints both fills in full, since the dimmed pixels change everywhere.
    if (a.fill && b.fill && a.fill->color != b.fill->color) {
        add_op_area(*a.fill, damage);
        add_op_area(*b.fill, damage);
        return;
    }
    // Pixels that switch between dimmed and undimmed, plus every partly covered edge pixel of
    // either layer. Moving a clear's right edge from x=15 to 16 changes column 15 plus the edges.
    cairo_region_t* changed = cairo_region_copy(a.dimmed);
    cairo_region_xor(changed, b.dimmed);
    cairo_region_union(changed, a.edges);
    cairo_region_union(changed, b.edges);
    cairo_region_union(damage, changed);
    cairo_region_destroy(changed);
}

bool same_paint(const Op& a, const Op& b) {
    // Clears carry no colour, so any two clears count as the same paint.
    return a.kind == b.kind && (a.kind == Op::Kind::clear || a.color == b.color);
}
}  // namespace

Result<Scene> parse_scene(const std::string& json) {
    // Parsing with exceptions off yields a discarded value instead of throwing on bad JSON.
    Json j = Json::parse(json, nullptr, false);
    if (j.is_discarded() || !j.is_array()) return fail("a scene is a list of operations");
    if (j.size() > max_ops) return fail("too many operations in a scene");
    Scene scene;
    scene.reserve(j.size());
    for (const Json& item : j) {
        auto op = read_op(item);
        // The first bad operation rejects the whole scene.
        if (!op) return fail(op.error());
        scene.push_back(std::move(*op));
    }
    return scene;
}

void add_op_area(const Op& op, cairo_region_t* region) {
    const SceneRect& r = op.rect;
    switch (op.kind) {
        case Op::Kind::fill:
        case Op::Kind::clear: add_rect(region, r.x, r.y, r.x + r.w, r.y + r.h); return;
        case Op::Kind::stroke: {
            // Only the band around the edge: a moving selection border damages its outline, not its inside.
            const double m = op.width / 2 + 1;
            // The four bands are top, bottom, left and right, each reaching half the line width
            // plus one pixel past the edge.
            add_rect(region, r.x - m, r.y - m, r.x + r.w + m, r.y + m);
            add_rect(region, r.x - m, r.y + r.h - m, r.x + r.w + m, r.y + r.h + m);
            add_rect(region, r.x - m, r.y - m, r.x + m, r.y + r.h + m);
            add_rect(region, r.x + r.w - m, r.y - m, r.x + r.w + m, r.y + r.h + m);
            return;
        }
        case Op::Kind::line: {
            // The line's bounding box, widened by half its width plus one; a long diagonal line
            // damages its whole box.
            const double m = op.width / 2 + 1;
            add_rect(region, std::min(op.x1, op.x2) - m, std::min(op.y1, op.y2) - m, std::max(op.x1, op.x2) + m,
                     std::max(op.y1, op.y2) + m);
            return;
        }
        case Op::Kind::text: {
            // Generous for any face: no glyph of ours is wider than the font size.
            const double s = op.size;
            // For 3 bytes of text at size 12 this spans 12 to the left and 60 to the right of x1,
            // and from 18 above to 12 below the baseline.
            add_rect(region, op.x1 - s, op.y1 - 1.5 * s, op.x1 + s * (double(op.text.size()) + 2), op.y1 + s);
            return;
        }
        case Op::Kind::panel: {
            // Six times blur (two on each side) plus the drop offset covers the widest shadow
            // copy; the two extra pixels allow for antialiasing.
            const double m = op.shadow_blur * 2 + std::fabs(op.shadow_dy) + 2;
            add_rect(region, r.x - m, r.y - m, r.x + r.w + m, r.y + r.h + m);
            return;
        }
    }
}

cairo_region_t* scene_damage(const Scene& before, const Scene& after) {
    cairo_region_t* damage = cairo_region_create();
    // The dim layers are compared by what they paint, not operation by operation: a selection over the
    // whole window and no dim at all look the same, and the release that lifts the dim repaints only what
    // was drawn over it.
    const DimLayer dim_a(before), dim_b(after);
    add_dim_damage(damage, before, dim_a, after, dim_b);
    // Operations after the dim layers are paired by position, so an operation inserted early
    // shifts every later pair and damages all of them.
    const std::size_t n = std::max(before.size() - dim_a.ops, after.size() - dim_b.ops);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = dim_a.ops + k, j = dim_b.ops + k;
        const Op* a = i < before.size() ? &before[i] : nullptr;
        const Op* b = j < after.size() ? &after[j] : nullptr;
        if (a && b && *a == *b) continue;
        // A moved fill or clear of unchanged paint damages only the pixels in one rectangle but
        // not the other.
        if (a && b && same_paint(*a, *b) && (a->kind == Op::Kind::fill || a->kind == Op::Kind::clear)) {
            // The same paint over another rectangle changes only where the two differ.
            cairo_region_t* x = rect_region(a->rect);
            cairo_region_t* y = rect_region(b->rect);
            cairo_region_xor(x, y);
            cairo_region_union(damage, x);
            cairo_region_destroy(x);
            cairo_region_destroy(y);
            continue;
        }
        if (a) add_op_area(*a, damage);
        if (b) add_op_area(*b, damage);
    }
    // The caller owns the returned region.
    return damage;
}

bool dims_whole_window(const Scene& scene, double width, double height, double alpha) {
    return std::any_of(scene.begin(), scene.end(), [&](const Op& op) {
        // The colour's alpha may fall up to half an 8-bit step below alpha, so a colour rounded
        // through 255 levels still counts.
        return op.kind == Op::Kind::fill && op.rect.x <= 0 && op.rect.y <= 0 && op.rect.x + op.rect.w >= width &&
               op.rect.y + op.rect.h >= height && op.color.a + 0.5 / 255 >= alpha;
    });
}

}  // namespace bx::shell
