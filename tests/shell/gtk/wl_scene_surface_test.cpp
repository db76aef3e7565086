// An overlay's scene surface under a headless sway with one small output (run through
// tests/support/with-sway.sh): a window covering the output paints one colour through GTK, the scene
// surface above it paints a picture of boxes, and after every change the screen (grim) must show exactly
// the picture of that moment. The buffers take turns, so a change that one of them missed while the other
// was shown must be painted into it too; after `withdraw` and after a new mapping GTK's own colour shows.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/wayland/overlays_wayland.h"
#include "shell/gtk/wayland/scene_surface_wayland.h"
#include "support/image_helpers.h"

namespace bx::shell::wayland {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Box {
    int x, y, w, h;
    std::uint32_t rgb;
};

constexpr std::uint32_t gtk_colour = 0x204060, scene_ground = 0xc0c0c0;

void set_source(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, (rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

// The scene's picture: a light ground and the boxes over it.
void paint_boxes(cairo_t* cr, const std::vector<Box>& boxes) {
    set_source(cr, scene_ground);
    cairo_paint(cr);
    for (const Box& b : boxes) {
        set_source(cr, b.rgb);
        cairo_rectangle(cr, b.x, b.y, b.w, b.h);
        cairo_fill(cr);
    }
}

cairo_region_t* region_of(std::initializer_list<Box> boxes) {
    cairo_region_t* r = cairo_region_create();
    for (const Box& b : boxes) {
        const cairo_rectangle_int_t rect{b.x, b.y, b.w, b.h};
        cairo_region_union_rectangle(r, &rect);
    }
    return r;
}

void spin() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class SceneSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A layer surface on the overlay layer covering the output, as the capture overlays are made.
        window_ = overlays_.new_window();
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                             set_source(cr, gtk_colour);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         nullptr);
        show();
        scene_ = std::make_unique<SceneSurface>(window_);
    }
    void TearDown() override {
        scene_.reset();
        gtk_widget_destroy(window_);
        spin();
    }

    void show() {
        gtk_widget_show(window_);
        ASSERT_TRUE(wait_for([&] { return screen_shows({}, true); })) << last_;
    }

    // Paints the boxes' picture where `changed` says it differs from the last one.
    bool paint(const std::vector<Box>& boxes, cairo_region_t* changed) {
        const bool done = scene_->paint(changed, [&boxes](cairo_t* cr) { paint_boxes(cr, boxes); });
        cairo_region_destroy(changed);
        return done;
    }

    // sway composes only what a surface says has changed, so a buffer missing an earlier change would pass
    // unseen: a new background (a new surface of swaybg's below the window) makes it compose everything.
    void compose_whole_output() {
        static int turn = 0;
        const std::string colour = ++turn % 2 ? "#101010" : "#202020";
        ASSERT_EQ(std::system(("swaymsg -q 'output * bg " + colour + " solid_color'").c_str()), 0);
    }

    // The whole output, as grim reads it, equals the boxes' picture (or GTK's colour).
    bool screen_shows(const std::vector<Box>& boxes, bool gtk_only = false) {
        const fs::path file = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "scene-test.png";
        if (std::system(("grim -o HEADLESS-1 " + file.string()).c_str()) != 0) return false;
        const auto shot = testing::decode_png(testing::read_file(file));
        fs::remove(file);
        if (!shot.ok) return false;
        cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(shot.width), int(shot.height));
        cairo_t* cr = cairo_create(want);
        if (gtk_only) {
            set_source(cr, gtk_colour);
            cairo_paint(cr);
        } else {
            paint_boxes(cr, boxes);
        }
        cairo_destroy(cr);
        cairo_surface_flush(want);
        const unsigned char* data = cairo_image_surface_get_data(want);
        const int stride = cairo_image_surface_get_stride(want);
        bool same = true;
        for (std::uint32_t y = 0; y < shot.height && same; ++y)
            for (std::uint32_t x = 0; x < shot.width; ++x) {
                std::uint32_t w;
                std::memcpy(&w, data + std::size_t(y) * stride + x * 4, 4);
                const std::uint8_t* got = shot.pixels.data() + (std::size_t(y) * shot.width + x) * 4;
                const std::uint32_t g = std::uint32_t(got[0]) << 16 | std::uint32_t(got[1]) << 8 | got[2];
                if (g != (w & 0xffffff)) {
                    char text[96];
                    std::snprintf(text, sizeof text, "at %u,%u: %06x where %06x was painted", x, y, g, w & 0xffffff);
                    last_ = text;
                    same = false;
                    break;
                }
            }
        cairo_surface_destroy(want);
        return same;
    }

    template <class F>
    bool wait_for(F done) {
        for (auto t0 = Clock::now(); Clock::now() - t0 < std::chrono::seconds(20);) {
            spin();
            if (done()) return true;
        }
        return false;
    }

    WaylandOverlays overlays_;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<SceneSurface> scene_;
    std::string last_;
};

// Every step paints only what changed; the picture on screen must still be the whole of it, whichever
// buffer carries it.
TEST_F(SceneSurfaceTest, ShowsEachPictureWhicheverBufferCarriesIt) {
    const int w = gtk_widget_get_allocated_width(window_), h = gtk_widget_get_allocated_height(window_);
    ASSERT_TRUE(paint({}, region_of({{0, 0, 1, 1, 0}})));  // the first paint is whole, whatever it names
    ASSERT_TRUE(wait_for([&] { return screen_shows({}); })) << last_;
    std::vector<Box> boxes;
    Box moving{10, 10, 40, 30, 0xff0000};
    for (int step = 0; step < 6; ++step) {
        const Box before = moving;
        moving.x += 37;
        moving.y += 23;
        moving.rgb ^= 0x00ff00 * (step & 1);
        // A box left behind every other step: missed by the buffer that was not on screen then.
        if (step % 2 == 0) boxes.push_back({w - 60 - step * 20, h - 40, 15, 15, 0x0000ff});
        std::vector<Box> picture = boxes;
        picture.push_back(moving);
        const Box& left = step % 2 == 0 ? boxes.back() : Box{0, 0, 0, 0, 0};
        ASSERT_TRUE(paint(picture, region_of({before, moving, left})));
        ASSERT_TRUE(wait_for([&] { return screen_shows(picture); })) << "step " << step << ": " << last_;
        compose_whole_output();
        ASSERT_TRUE(wait_for([&] { return screen_shows(picture); }))
            << "step " << step << ", composed whole: " << last_;
    }
}

TEST_F(SceneSurfaceTest, GtkShowsAgainWhenWithdrawnOrRemapped) {
    const std::vector<Box> picture{{20, 20, 50, 50, 0x00ff00}};
    ASSERT_TRUE(paint(picture, region_of({{20, 20, 50, 50, 0}})));
    ASSERT_TRUE(wait_for([&] { return screen_shows(picture); })) << last_;
    EXPECT_TRUE(scene_->shown());

    scene_->withdraw();
    EXPECT_FALSE(scene_->shown());
    ASSERT_TRUE(wait_for([&] { return screen_shows({}, true); })) << last_;

    // Back with everything, although only a corner changed since.
    const std::vector<Box> moved{{30, 30, 50, 50, 0x00ff00}};
    ASSERT_TRUE(paint(moved, region_of({{0, 0, 2, 2, 0}})));
    compose_whole_output();
    ASSERT_TRUE(wait_for([&] { return screen_shows(moved); })) << last_;

    // A new mapping gets a new surface from GDK; the old picture must not come back with it.
    scene_->release();
    gtk_widget_hide(window_);
    spin();
    show();
    ASSERT_TRUE(paint(picture, region_of({{20, 20, 1, 1, 0}})));
    ASSERT_TRUE(wait_for([&] { return screen_shows(picture); })) << last_;
}

TEST_F(SceneSurfaceTest, PaintsNothingForAnUnmappedWindow) {
    gtk_widget_hide(window_);
    spin();
    EXPECT_FALSE(paint({}, region_of({{0, 0, 10, 10, 0}})));
    EXPECT_FALSE(scene_->shown());
}

}  // namespace
}  // namespace bx::shell::wayland

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) return 2;
    return RUN_ALL_TESTS();
}
