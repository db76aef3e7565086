// What a screen overlay's page asks its window to paint over the frozen screen, as a short list of
// drawing operations in CSS pixels. The window paints them itself and redraws only what changed between
// two scenes, so a selection follows the pointer without the web view drawing a full-screen frame.
//
// A scene is a JSON array of operations, painted in order over the backdrop:
//   {"op":"fill",   "rect":[x,y,w,h], "color":"rgba(…)"}
//   {"op":"clear",  "rect":[x,y,w,h]}                         the backdrop shows through, undimmed
//   {"op":"stroke", "rect":[x,y,w,h], "color":…, "width":1}
//   {"op":"line",   "from":[x,y], "to":[x,y], "color":…, "width":1, "dash":[on,off]}
//   {"op":"text",   "at":[x,y], "text":"…", "color":…, "size":12, "weight":400}   at = left end of the baseline
//   {"op":"panel",  "rect":[x,y,w,h], "radius":r, "color":…, "alpha":a,
//                   "shadow":{"dy":…, "blur":…, "color":…},
//                   "text":"…", "textColor":…, "size":13, "weight":400}          text centred in the panel
// Colours take CSS forms ("#fff", "rgba(0, 0, 0, 0.42)").
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

typedef struct _cairo_region cairo_region_t;

namespace bx::shell {

struct SceneColor {
    double r = 0, g = 0, b = 0, a = 0;
    bool operator==(const SceneColor&) const = default;
};

struct SceneRect {
    double x = 0, y = 0, w = 0, h = 0;
    bool operator==(const SceneRect&) const = default;
};

struct SceneOp {
    enum class Kind { fill, clear, stroke, line, text, panel };
    Kind kind = Kind::fill;
    SceneRect rect;                         // fill, clear, stroke, panel
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // line: from, to; text: x1, y1 = baseline start
    SceneColor color;
    double width = 1;  // stroke and line width
    double dash_on = 0, dash_off = 0;
    std::string text;                // text, panel
    SceneColor text_color;           // panel
    double size = 12, weight = 400;  // font of text and panel
    double radius = 0, alpha = 1;    // panel
    double shadow_dy = 0, shadow_blur = 0;
    SceneColor shadow_color;
    bool operator==(const SceneOp&) const = default;
};

using Scene = std::vector<SceneOp>;

// Refuses anything that is not a well-formed scene: unknown operations, missing or non-finite numbers,
// negative sizes, unreadable colours, more than a few hundred operations or overlong texts.
Result<Scene> parse_scene(const std::string& json);

// The device-independent area an operation may touch, antialiasing and shadows included.
void add_op_area(const SceneOp& op, cairo_region_t* region);

// The area that differs between painting `before` and painting `after` (in whole CSS pixels).
cairo_region_t* scene_damage(const Scene& before, const Scene& after);

// Does the scene dim all of a width × height window with at least `alpha`?
bool dims_whole_window(const Scene& scene, double width, double height, double alpha);

}  // namespace bx::shell
