// Overlay scenes: what is accepted, and that a redraw covers exactly what changed between two scenes.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/gtk/overlay_scene.h"
#include "shell/gtk/overlay_scene_cairo.h"

namespace {
using bx::shell::parse_scene;
using bx::shell::Scene;

// One malformed scene: the name becomes the test's suffix, and the JSON is the text parse_scene
// has to refuse.
struct Refused {
    const char* name;
    const char* json;
};

// Parameterised over Refused, so each malformed input runs and fails as its own named test instead
// of stopping a shared loop at the first failure.
class SceneRefuses : public testing::TestWithParam<Refused> {};

// A refused parse tests false; the JSON is streamed into the failure message so a wrongly accepted
// input is shown as it was written.
TEST_P(SceneRefuses, Malformed) { EXPECT_FALSE(parse_scene(GetParam().json)) << GetParam().json; }

// Each case breaks one rule: a top level that is not an array, unparseable text, an unknown op, a
// missing or short rect, a negative size, an out-of-range coordinate, a string coordinate, an
// unreadable colour, a stroke without colour, a dash with no on or off length, non-string text,
// alpha above 1 and a non-object shadow. Test names come from each case's name, so names must stay
// unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(
    Scenes, SceneRefuses,
    testing::Values(Refused{"not_a_list", R"J({"op":"fill"})J"}, Refused{"not_json", "[{"},
                    Refused{"unknown_op", R"J([{"op":"image","rect":[0,0,1,1]}])J"},
                    Refused{"missing_rect", R"J([{"op":"fill","color":"#000"}])J"},
                    Refused{"short_rect", R"J([{"op":"clear","rect":[0,0,1]}])J"},
                    Refused{"negative_size", R"J([{"op":"clear","rect":[0,0,-1,5]}])J"},
                    Refused{"huge_coordinate", R"J([{"op":"clear","rect":[1e300,0,1,1]}])J"},
                    Refused{"string_coordinate", R"J([{"op":"clear","rect":["0",0,1,1]}])J"},
                    Refused{"bad_colour", R"J([{"op":"fill","rect":[0,0,1,1],"color":"dim"}])J"},
                    Refused{"missing_colour", R"J([{"op":"stroke","rect":[0,0,1,1]}])J"},
                    Refused{"zero_dash", R"J([{"op":"line","from":[0,0],"to":[1,1],"color":"#fff","dash":[0,0]}])J"},
                    Refused{"text_not_string", R"J([{"op":"text","at":[0,0],"text":5,"color":"#fff"}])J"},
                    Refused{"alpha_above_one", R"J([{"op":"panel","rect":[0,0,1,1],"color":"#fff","alpha":2}])J"},
                    Refused{"shadow_not_object", R"J([{"op":"panel","rect":[0,0,1,1],"color":"#fff","shadow":1}])J"}),
    [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

// All six operations in one scene, checking that each JSON field lands in its SceneOp member:
// rect, colours as fractions, line ends, dash, text and anchor, and the panel's alpha, shadow,
// text colour and weight.
TEST(Scene, ReadsEveryOperationWithItsValues) {
    auto scene = parse_scene(R"J([
        {"op":"fill","rect":[0,0,400,300],"color":"rgba(0, 0, 0, 0.42)"},
        {"op":"clear","rect":[10,20,30,40]},
        {"op":"stroke","rect":[10.5,20.5,30,40],"color":"rgba(255, 255, 255, 0.95)","width":1},
        {"op":"line","from":[5,0],"to":[5,300],"color":"#fff","width":1,"dash":[4,4]},
        {"op":"text","at":[7,15],"text":"30 \u00d7 40","color":"#fff","size":12},
        {"op":"panel","rect":[1,2,3,4],"radius":20,"color":"#141418","alpha":0.5,
         "shadow":{"dy":2,"blur":12,"color":"rgba(0, 0, 0, 0.4)"},"text":"Hi","textColor":"#e8e8ec","weight":600}
    ])J");
    // ASSERT rather than EXPECT: the indexing below is only meaningful once the parse succeeded
    // and produced all six operations.
    ASSERT_TRUE(scene) << scene.error();
    ASSERT_EQ(scene->size(), 6u);
    using K = bx::shell::SceneOp::Kind;
    const auto& s = *scene;
    EXPECT_EQ(s[0].kind, K::fill);
    // The alpha of an rgba colour is kept as the fraction it was given, 0.42, not rounded to a
    // byte.
    EXPECT_DOUBLE_EQ(s[0].color.a, 0.42);
    EXPECT_EQ(s[1].kind, K::clear);
    EXPECT_EQ(s[1].rect, (bx::shell::SceneRect{10, 20, 30, 40}));
    // Colour channels are stored as fractions of 255, so the 255 in the rgba text reads back as
    // 1.0.
    EXPECT_DOUBLE_EQ(s[2].color.r, 1.0);
    EXPECT_EQ(s[3].dash_on, 4);
    // A line's from point fills x1 and y1 and its to point x2 and y2; here the second end is (5,
    // 300).
    EXPECT_EQ(s[3].y2, 300);
    EXPECT_EQ(s[4].text, "30 \u00d7 40");
    // The text op's at point is stored in x1 and y1, the same members a line uses for its start.
    EXPECT_EQ(s[4].x1, 7);
    EXPECT_EQ(s[5].weight, 600);
    EXPECT_DOUBLE_EQ(s[5].alpha, 0.5);
    EXPECT_DOUBLE_EQ(s[5].shadow_color.a, 0.4);
    // The hex text colour is parsed into fractions as well: scaling the red channel back by 255
    // gives the byte written in the hex string.
    EXPECT_EQ(s[5].text_color.r * 255, 0xe8);
}

// The damage as a list of rectangles, for comparisons.
std::vector<cairo_rectangle_int_t> damage(const char* before, const char* after) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    auto a = parse_scene(before), b = parse_scene(after);
    EXPECT_TRUE(a && b);
    // scene_damage returns a new region owned by the caller; it is destroyed here once its
    // rectangles have been copied out.
    cairo_region_t* region = bx::shell::scene_damage(*a, *b);
    // The vector is sized from the region's rectangle count and then filled by index; an empty
    // region gives an empty vector.
    std::vector<cairo_rectangle_int_t> out(cairo_region_num_rectangles(region));
    for (int i = 0; i < int(out.size()); ++i) cairo_region_get_rectangle(region, i, &out[i]);
    cairo_region_destroy(region);
    return out;
}

// Total pixels of the rectangles. A cairo region stores non-overlapping rectangles, so this equals
// the region's area with nothing counted twice.
int area(const std::vector<cairo_rectangle_int_t>& rects) {
    int sum = 0;
    for (const auto& r : rects) sum += r.width * r.height;
    return sum;
}

// A 4K-sized dim used as the base layer of several damage scenes; its size makes any needless full
// repaint show up clearly in the areas.
constexpr const char* dim = R"J({"op":"fill","rect":[0,0,3840,2160],"color":"rgba(0, 0, 0, 0.42)"})J";

TEST(SceneDamage, AGrowingSelectionRedrawsOnlyTheStripsItGained) {
    // The hole at (100,100) grows from 200×100 to 203×101: 3 new columns on the right and 1 new
    // row at the bottom.
    const std::string a = std::string("[") + dim + R"J(,{"op":"clear","rect":[100,100,200,100]}])J";
    const std::string b = std::string("[") + dim + R"J(,{"op":"clear","rect":[100,100,203,101]}])J";
    // 3 columns of 101 rows and one row of 200: the hole's inside is not repainted.
    EXPECT_EQ(area(damage(a.c_str(), b.c_str())), 3 * 101 + 200);
}

TEST(SceneDamage, AMovingBorderRedrawsItsOutlineNotItsInside) {
    const auto rects = damage(R"J([{"op":"stroke","rect":[100.5,100.5,1000,800],"color":"#fff","width":1}])J",
                              R"J([{"op":"stroke","rect":[100.5,100.5,1004,800],"color":"#fff","width":1}])J");
    // Upper bound: a 4 px band along each side of the larger outline, 4·(1004+800)·4 = 28864
    // pixels. Repainting the whole box, about 803200 pixels, would far exceed it.
    EXPECT_LT(area(rects), 4 * (1004 + 800) * 4);
    // No damage rectangle may lie wholly inside the outline with a 10 px margin, which is the part
    // the stroke never touches.
    for (const auto& r : rects) EXPECT_FALSE(r.x > 110 && r.x + r.width < 1090 && r.y > 110 && r.y + r.height < 890);
}

TEST(SceneDamage, UnchangedScenesRedrawNothingAndChangedOnesCoverOldAndNew) {
    const std::string same = std::string("[") + dim + "]";
    // Identical scenes must give an empty damage region, not a repaint of the unchanged dim.
    EXPECT_TRUE(damage(same.c_str(), same.c_str()).empty());
    // A label that moved: both places, the old one included (it has to be painted over).
    const auto rects = damage(R"J([{"op":"text","at":[10,50],"text":"1 x 1","color":"#fff"}])J",
                              R"J([{"op":"text","at":[500,50],"text":"1 x 1","color":"#fff"}])J");
    // A damage rectangle counts as covering a label's place when it spans at least 50 px to the
    // right of that label's anchor.
    bool old_place = false, new_place = false;
    for (const auto& r : rects) {
        old_place |= r.x <= 10 && r.x + r.width >= 60;
        new_place |= r.x <= 500 && r.x + r.width >= 550;
    }
    EXPECT_TRUE(old_place && new_place);
    // Scenes of different length: the operations only one of them has.
    EXPECT_EQ(area(damage("[]", R"J([{"op":"fill","rect":[0,0,10,10],"color":"#000"}])J")), 100);
}

// The window's picture of a scene, as the window paints it: a backdrop of distinct pixels, then the scene.
std::vector<std::uint32_t> picture(const Scene& scene, int width, int height) {
    // An RGB24 backdrop has no alpha channel, so the window always starts from fully opaque pixels
    // before the scene is painted.
    cairo_surface_t* backdrop = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* px = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(backdrop));
    // Stride is in bytes and may include row padding, so it is divided by 4 to get pixels per row
    // for the indexing below.
    const int stride = cairo_image_surface_get_stride(backdrop) / 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) px[y * stride + x] = 0x00400000u + std::uint32_t(x * 3 + y * 7) % 251 * 0x101;
    // The pixels were written directly into the buffer, so cairo must be told before the surface
    // is used as a source.
    cairo_surface_mark_dirty(backdrop);
    // The same painter is handed to paint_scene, so anything the scene restores to the backdrop
    // matches what was painted first.
    auto paint_backdrop = [&](cairo_t* cr) {
        cairo_set_source_surface(cr, backdrop, 0, 0);
        cairo_paint(cr);
    };
    // An ARGB32 output surface receives the backdrop first and then the scene, the same order the
    // window paints in.
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(out);
    paint_backdrop(cr);
    bx::shell::paint_scene(cr, scene, paint_backdrop);
    cairo_destroy(cr);
    // Flushed so that all pending cairo drawing has reached the buffer before its raw data is
    // read.
    cairo_surface_flush(out);
    // Copied into a tightly packed width × height vector without the stride padding, so pixels of
    // two pictures compare by the same index.
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(out));
    const int out_stride = cairo_image_surface_get_stride(out) / 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[std::size_t(y) * width + x] = data[y * out_stride + x];
    cairo_surface_destroy(out);
    cairo_surface_destroy(backdrop);
    return pixels;
}

// A named pair of scenes as JSON. The damage between them must cover every pixel whose painted
// value differs.
struct ScenePair {
    const char* name;
    const char* before;
    const char* after;
};

// Whatever two scenes are, every pixel that differs between their pictures is repainted.
class SceneDamageCovers : public testing::TestWithParam<ScenePair> {};

// Both scenes are painted over the same patterned backdrop, and each differing pixel must fall
// inside the damage region; missed counts those that do not.
TEST_P(SceneDamageCovers, EveryPixelThatChanges) {
    // A small window keeps the full pixel comparison cheap; every scene in the pairs below is
    // sized for 160×120.
    constexpr int w = 160, h = 120;
    const auto before = parse_scene(GetParam().before), after = parse_scene(GetParam().after);
    ASSERT_TRUE(before && after);
    const auto a = picture(*before, w, h), b = picture(*after, w, h);
    cairo_region_t* region = bx::shell::scene_damage(*before, *after);
    int changed = 0, missed = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (a[std::size_t(y) * w + x] == b[std::size_t(y) * w + x]) continue;
            ++changed;
            if (!cairo_region_contains_point(region, x, y)) ++missed;
        }
    cairo_region_destroy(region);
    // A pair that changes no pixel would pass without testing anything, so it fails here instead.
    EXPECT_GT(changed, 0) << "the pair changes nothing: it tests nothing";
    EXPECT_EQ(missed, 0) << missed << " of " << changed << " changed pixels left unpainted";
}

// A dim over the whole 160×120 window, and a 1 px border placed on half-pixel coordinates so the
// stroke covers whole pixel columns and rows.
#define DIM_160 R"J({"op":"fill","rect":[0,0,160,120],"color":"rgba(0, 0, 0, 0.42)"})J"
#define BORDER R"J({"op":"stroke","rect":[20.5,10.5,100,80],"color":"rgba(255, 255, 255, 0.95)","width":1})J"
// Each pair aims at an edge a damage computation can miss: a hole that grows or moves by
// fractions, the dim and border lifting on release, including a selection that covers the whole
// window or starts at a half pixel, the dim arriving, a colour change with a moving hole, a fill
// with fractional edges, guides replaced by a hole, and a second hole appearing.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SceneDamageCovers,
    testing::Values(
        ScenePair{"hole_grows", "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,100,80]}])J",
                  "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,117,93]}])J"},
        ScenePair{"hole_moves_by_fractions", "[" DIM_160 R"J(,{"op":"clear","rect":[20.25,10.5,100,80]}])J",
                  "[" DIM_160 R"J(,{"op":"clear","rect":[20.75,10.25,100.5,80]}])J"},
        ScenePair{"release_lifts_the_dim", "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,100,80]},)J" BORDER "]", "[]"},
        ScenePair{"release_of_a_whole_window_selection",
                  "[" DIM_160 R"J(,{"op":"clear","rect":[0,0,160,120]},)J" BORDER "]", "[]"},
        ScenePair{"release_of_a_fractional_selection", "[" DIM_160 R"J(,{"op":"clear","rect":[0.5,0,159.5,120]}])J",
                  "[]"},
        ScenePair{"dim_comes", "[]", "[" DIM_160 "]"},
        ScenePair{"dim_changes_colour", "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,100,80]}])J",
                  R"J([{"op":"fill","rect":[0,0,160,120],"color":"rgba(0, 0, 0, 0.6)"},{"op":"clear","rect":[30,10,100,80]}])J"},
        ScenePair{"fill_of_a_fractional_part", "[" DIM_160 "]",
                  R"J([{"op":"fill","rect":[10.5,5.5,100,60],"color":"rgba(0, 0, 0, 0.42)"}])J"},
        ScenePair{"guides_become_a_hole",
                  "[" DIM_160 R"J(,{"op":"line","from":[40.5,0],"to":[40.5,120],"color":"#fff","width":1,"dash":[4,4]}])J",
                  "[" DIM_160 R"J(,{"op":"clear","rect":[40,30,60,50]},)J" BORDER "]"},
        ScenePair{"second_hole_appears", "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,50,40]}])J",
                  "[" DIM_160 R"J(,{"op":"clear","rect":[20,10,50,40]},{"op":"clear","rect":[90,60,30,30]}])J"}),
    [](const testing::TestParamInfo<ScenePair>& pair) { return std::string(pair.param.name); });
#undef DIM_160
#undef BORDER

TEST(SceneDamage, ReleasingAWholeWindowSelectionRepaintsOnlyWhatWasDrawnOverIt) {
    // The dim is all cut away by the selection: lifting it changes the border and the size label alone.
    const std::string dragged =
        std::string("[") + dim +
        R"J(,{"op":"clear","rect":[0,0,3840,2160]},{"op":"stroke","rect":[0.5,0.5,3840,2160],"color":"#fff","width":1},)J"
        R"J({"op":"fill","rect":[1880,2100,90,22],"color":"rgba(20, 20, 24, 0.85)"},)J"
        R"J({"op":"text","at":[1887,2115],"text":"3840 × 2160","color":"#fff"}])J";
    // Going from the dragged scene to an empty one repaints only what was drawn over the fully
    // cleared dim: the border, the label panel and its text.
    const int repainted = area(damage(dragged.c_str(), "[]"));
    EXPECT_GT(repainted, 0);
    // The bound is under 2% of the 4K area (165888 pixels), far below a full-screen repaint.
    EXPECT_LT(repainted, 3840 * 2160 / 50);
    // A smaller selection: everything around it is undimmed, its inside is not repainted.
    const std::string part = std::string("[") + dim + R"J(,{"op":"clear","rect":[100,100,1000,500]}])J";
    // Everything except the 1000×500 hole was dimmed, so lifting the dim changes 8294400 − 500000
    // = 7794400 pixels and nothing inside the hole.
    EXPECT_EQ(area(damage(part.c_str(), "[]")), 3840 * 2160 - 1000 * 500);
}

// A fill counts only if it covers the full given width and height at exactly the given alpha; an
// empty scene, a half-width fill and a 0.2 alpha fill are all rejected.
TEST(SceneDims, OnlyAFillOverTheWholeWindowAtTheHeldAlphaCounts) {
    // The parse result is unwrapped directly; each JSON passed to this helper is well formed.
    auto scene = [](const char* json) { return *parse_scene(json); };
    EXPECT_TRUE(bx::shell::dims_whole_window(scene((std::string("[") + dim + "]").c_str()), 3840, 2160, 0.42));
    EXPECT_FALSE(bx::shell::dims_whole_window(scene("[]"), 3840, 2160, 0.42));
    EXPECT_FALSE(bx::shell::dims_whole_window(
        scene(R"J([{"op":"fill","rect":[0,0,1920,2160],"color":"rgba(0, 0, 0, 0.42)"}])J"), 3840, 2160, 0.42));
    EXPECT_FALSE(bx::shell::dims_whole_window(
        scene(R"J([{"op":"fill","rect":[0,0,3840,2160],"color":"rgba(0, 0, 0, 0.2)"}])J"), 3840, 2160, 0.42));
}

}  // namespace
