// The wait for the screen to be repainted where a window was unmapped, against a real (virtual) X server.
// A window with no background stands for a compositing manager's frame: the server leaves what it showed
// in place until its owner paints it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <chrono>

#include "shell/gtk/x11/repaint_x11.h"
#include "support/x11_probe.h"

namespace bx::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An area wholly inside the screen, so every pixel of it is shown.
constexpr ScreenArea inside{100, 100, 200, 150};
// Half beyond the right edge of the screen (with-xvfb.sh's is 1920 wide), where nothing ever paints.
constexpr ScreenArea across_edge{1820, 100, 200, 150};
constexpr unsigned long red = 0xff0000, green = 0x00ff00, blue = 0x0000ff;

// What lies under our window: the bare root, a window the server repaints from its own background,
// or one with no background whose old content stays until it is drawn again.
enum class Beneath { root, coloured_window, window_without_background };
enum class Painted { nothing, half, all };
enum class Wait { returns_early, runs_to_bound };

struct Case {
    const char* name;
    ScreenArea area;
    Beneath beneath;
    Painted painted;
    Wait expected;
};

// One display connection is shared by the whole suite; each test records the windows it makes and
// destroys them in TearDown.
class RepaintWait : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
    }
    static void TearDownTestSuite() { XCloseDisplay(dpy); }

    ::Window window(const ScreenArea& area, unsigned long mask, XSetWindowAttributes attrs) {
        // Override-redirect keeps a window manager from moving or decorating the window, so it
        // covers exactly the given area.
        attrs.override_redirect = True;
        ::Window w =
            XCreateWindow(dpy, DefaultRootWindow(dpy), area.x, area.y, unsigned(area.width), unsigned(area.height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, mask | CWOverrideRedirect, &attrs);
        XMapWindow(dpy, w);
        made.push_back(w);
        return w;
    }
    // Fills from the top down to the given height, so a half-height fill leaves the lower half as
    // it was.
    void fill(::Window w, const ScreenArea& area, unsigned long colour, int height) {
        GC gc = XCreateGC(dpy, w, 0, nullptr);
        XSetForeground(dpy, gc, colour);
        XFillRectangle(dpy, w, gc, 0, 0, unsigned(area.width), unsigned(height));
        XFreeGC(dpy, gc);
    }
    // XSync makes sure the destruction has reached the server before the next case reads pixels.
    void TearDown() override {
        for (::Window w : made) XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }

    static inline Display* dpy = nullptr;
    std::vector<::Window> made;
};

TEST_P(RepaintWait, WaitsUntilTheAreaIsPainted) {
    const Case& c = GetParam();
    const ScreenArea& area = c.area;
    ::Window below = 0;
    if (c.beneath == Beneath::coloured_window) {
        XSetWindowAttributes a{};
        a.background_pixel = green;
        below = window(area, CWBackPixel, a);
    } else if (c.beneath == Beneath::window_without_background) {
        XSetWindowAttributes a{};
        a.background_pixmap = None;
        below = window(area, CWBackPixmap, a);
        // Synced before drawing, so the window is already mapped when the green is drawn into it.
        XSync(dpy, False);
        fill(below, area, green, area.height);
    }
    XSetWindowAttributes a{};
    a.background_pixel = red;
    ::Window ours = window(area, CWBackPixel, a);
    XSync(dpy, False);
    // A quarter of the way across, in the bottom row: on screen even across the edge (1820 + 50 =
    // 1870, below 1920), and in the half that a half-height repaint leaves stale.
    const int cx = area.x + area.width / 4, cy = area.y + area.height - 1;  // on the screen in every case
    ASSERT_EQ(bx::testing::root_pixel(dpy, cx, cy), red);

    // The bound runs from the watch's start.
    const auto start = Clock::now();
    // The watch starts before the unmap, so the repaint that follows it can be seen.
    x11_watch_repaint(area);
    XUnmapWindow(dpy, ours);
    if (c.painted != Painted::nothing)
        fill(below, area, blue, c.painted == Painted::all ? area.height : area.height / 2);
    XSync(dpy, False);

    // An early return gets a long bound, so passing shows it did not wait the bound out; a run to
    // the bound gets a short one, to keep the test quick.
    const auto bound = c.expected == Wait::returns_early ? 10s : 300ms;
    x11_wait_repainted(bound);
    const auto took = Clock::now() - start;
    if (c.expected == Wait::runs_to_bound) {
        EXPECT_GE(took, bound);
        // Running to the bound must coincide with our red still on screen; otherwise the wait
        // would have missed a repaint.
        EXPECT_EQ(bx::testing::root_pixel(dpy, cx, cy), red) << "the unmapped window is still on the screen";
    } else {
        EXPECT_LT(took, 5s);
        EXPECT_NE(bx::testing::root_pixel(dpy, cx, cy), red);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Beneath, RepaintWait,
    ::testing::Values(Case{"root", inside, Beneath::root, Painted::nothing, Wait::returns_early},
                      Case{"root_across_the_edge", across_edge, Beneath::root, Painted::nothing, Wait::returns_early},
                      Case{"coloured_window", inside, Beneath::coloured_window, Painted::nothing, Wait::returns_early},
                      Case{"stale_window_repainted", inside, Beneath::window_without_background, Painted::all,
                           Wait::returns_early},
                      Case{"stale_window_half_repainted", inside, Beneath::window_without_background, Painted::half,
                           Wait::runs_to_bound},
                      Case{"stale_window_never_repainted", inside, Beneath::window_without_background, Painted::nothing,
                           Wait::runs_to_bound}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// With no area watched, the wait has nothing to wait for and must not use up its 10 s bound.
TEST(RepaintWaitIdle, NothingWatchedReturnsAtOnce) {
    const auto start = Clock::now();
    x11_wait_repainted(10s);
    EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace bx::shell

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
