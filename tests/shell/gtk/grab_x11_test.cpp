// The X11 grab, monitor listing and the seam's `Monitors` over them, against a real (virtual) X server
// with known pixels on screen; the layout arithmetic without one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#undef Status

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "shell/gtk/x11/grab_x11.h"
#include "shell/gtk/x11/monitors_x11.h"
#include "support/shared_memory.h"

namespace bx::shell {
namespace {

// The pattern on screen: channels derived from the position, so any offset or swap shows.
std::uint32_t pattern(int x, int y) {
    // Red is x*7, green is y*5 and blue is x+y, each taken modulo 256. For example, (1,2) gives
    // 0x070A03.
    return (std::uint32_t((x * 7) & 0xff) << 16) | (std::uint32_t((y * 5) & 0xff) << 8) | std::uint32_t((x + y) & 0xff);
}

TEST(ConvertToRgba, Layouts) {
    struct Case {
        const char* name;
        // The format is read, as the case names show, as bits per pixel, the red, green and blue
        // masks, and a most-significant-byte-first flag.
        PixelFormat f;
        std::vector<std::uint8_t> src;
    };
    // One pixel R=0x11, G=0x22, B=0x33 in each layout.
    const Case cases[] = {
        {"BGRX 32 lsb", {32, 0xff0000, 0xff00, 0xff, false}, {0x33, 0x22, 0x11, 0x00}},
        {"XRGB 32 msb", {32, 0xff0000, 0xff00, 0xff, true}, {0x00, 0x11, 0x22, 0x33}},
        {"RGBX 32 lsb", {32, 0xff, 0xff00, 0xff0000, false}, {0x11, 0x22, 0x33, 0x99}},
        {"BGR 24 lsb", {24, 0xff0000, 0xff00, 0xff, false}, {0x33, 0x22, 0x11}},
        {"RGB 24 msb", {24, 0xff0000, 0xff00, 0xff, true}, {0x11, 0x22, 0x33}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out(4 * 2);
        // Two rows of one pixel with padding after each row.
        std::vector<std::uint8_t> src = c.src;
        // The first row is padded with 0xee to 8 bytes, and the second row's pixel is appended
        // after it. The 8 passed below is the row stride, followed by a width of 1 and a height of
        // 2.
        src.resize(8, 0xee);
        src.insert(src.end(), c.src.begin(), c.src.end());
        ASSERT_TRUE(convert_to_rgba(c.f, src.data(), 8, 1, 2, out.data()).ok()) << c.name;
        // Alpha is always 255. The padding bytes and the unused X byte, such as the 0x99 in RGBX,
        // are ignored.
        EXPECT_EQ(out, (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 255, 0x11, 0x22, 0x33, 255})) << c.name;
    }
    std::uint8_t px[4] = {}, out[4];
    // A 16-bit 5-6-5 layout is refused with an error naming the bit depth.
    auto bad = convert_to_rgba({16, 0xf800, 0x7e0, 0x1f, false}, px, 2, 1, 1, out);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "unsupported screen format (16 bits per pixel)");
}

class X11Grab : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Errors come back as values; the default handler would end the process instead.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        ::Window root = DefaultRootWindow(dpy);
        XWindowAttributes a;
        XGetWindowAttributes(dpy, root, &a);
        width = a.width;
        height = a.height;
        // The pattern becomes the root's background, so it stays on screen without redrawing.
        Pixmap pm = XCreatePixmap(dpy, root, unsigned(width), unsigned(height), unsigned(a.depth));
        // Reading the fresh pixmap gives an XImage of the right size and depth. XPutPixel then
        // stores each pattern value in it as a raw pixel value.
        XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) XPutPixel(img, x, y, pattern(x, y));
        GC gc = XCreateGC(dpy, pm, 0, nullptr);
        XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(dpy, gc);
        XDestroyImage(img);
        XSetWindowBackgroundPixmap(dpy, root, pm);
        XClearWindow(dpy, root);
        // The root keeps the pixmap as its background, so the test's own handle can be freed.
        XFreePixmap(dpy, pm);
        // The sync ensures the server has applied the background before any test grabs the screen.
        XSync(dpy, False);
    }
    static void TearDownTestSuite() { XCloseDisplay(dpy); }

    static void expect_pattern(const RgbaImage& img, int ox, int oy) {
        ASSERT_TRUE(img.pixels);
        ASSERT_EQ(img.pixels->size(), std::size_t(img.width) * img.height * 4);
        int bad = 0;
        // Reporting stops after 5 bad pixels so a wrong offset doesn't flood the output.
        for (std::uint32_t y = 0; y < img.height && bad < 5; ++y)
            for (std::uint32_t x = 0; x < img.width && bad < 5; ++x) {
                const auto* p = img.pixels->data() + (std::size_t(y) * img.width + x) * 4;
                const std::uint32_t want = pattern(int(x) + ox, int(y) + oy);
                // Repacks the image's R, G and B bytes into the pattern's 0xRRGGBB form. Alpha
                // must be 255.
                const std::uint32_t got = (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
                if (got != want || p[3] != 255) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << x << "," << y << " got " << std::hex << got << " want " << want;
                }
            }
    }

    // A single connection, opened once for the whole suite, that draws the pattern and creates
    // windows.
    static inline Display* dpy = nullptr;
    static inline int width = 0, height = 0;
};

TEST_F(X11Grab, WholeScreenMatchesWhatWasDrawn) {
    auto session = open_x11_grab_session();
    ASSERT_TRUE(session.ok()) << session.error();
    auto monitors = (*session)->monitors();
    ASSERT_TRUE(monitors.ok()) << monitors.error();
    ASSERT_GE(monitors->size(), 1u);
    const auto& m = monitors->front();
    // With no monitors added, the first monitor spans the whole root window.
    EXPECT_EQ(m.width, width);
    EXPECT_EQ(m.height, height);
    auto img = (*session)->grab(m);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, std::uint32_t(width));
    expect_pattern(*img, 0, 0);
}

// Between captures the kept connection holds a small segment, whatever the screen's size (the grab_x11_4k
// test runs this on a 3840×2160 screen, whose grab takes four bands).
TEST_F(X11Grab, KeepsASmallSegmentBetweenGrabs) {
    {
        auto session = open_x11_grab_session();
        ASSERT_TRUE(session.ok()) << session.error();
        auto monitors = (*session)->monitors();
        ASSERT_TRUE(monitors.ok() && !monitors->empty());
        auto img = (*session)->grab(monitors->front());
        ASSERT_TRUE(img.ok()) << img.error();
        expect_pattern(*img, 0, 0);
    }
    // The session has been destroyed by this point, yet some shared memory stays attached, no more
    // than 8 MiB (8 << 20 bytes).
    EXPECT_GT(testing::shared_memory_attached(), 0u) << "the segment is kept for the next capture";
    EXPECT_LE(testing::shared_memory_attached(), std::size_t(8) << 20);
}

TEST_F(X11Grab, TwoMonitorsFromRandrWithNameAtomIds) {
    const int half = width / 2;
    // In xrandr, "w/mmw x h/mmh + x + y" with output "none" adds a virtual monitor. Here the left
    // half covers the full height, and the right half starts at (half, 100) and is 100 pixels
    // shorter.
    const std::string left =
        "xrandr --setmonitor bx-left " + std::to_string(half) + "/254x" + std::to_string(height) + "/286+0+0 none";
    const std::string right = "xrandr --setmonitor bx-right " + std::to_string(width - half) + "/254x" +
                              std::to_string(height - 100) + "/286+" + std::to_string(half) + "+100 none";
    ASSERT_EQ(std::system(left.c_str()), 0);
    ASSERT_EQ(std::system(right.c_str()), 0);

    auto session = open_x11_grab_session();
    ASSERT_TRUE(session.ok());
    auto monitors = (*session)->monitors();
    ASSERT_TRUE(monitors.ok());
    const RandrMonitor* r = nullptr;
    for (const auto& m : *monitors)
        if (m.name == "bx-right") r = &m;
    ASSERT_NE(r, nullptr);
    // The monitor's id is the atom of its name. True asks XInternAtom only to look up an existing
    // atom.
    EXPECT_EQ(r->id, std::uint32_t(XInternAtom(dpy, "bx-right", True)));
    EXPECT_EQ(r->x, half);
    EXPECT_EQ(r->y, 100);
    EXPECT_EQ(r->height, height - 100);

    auto img = (*session)->grab(*r);
    ASSERT_TRUE(img.ok()) << img.error();
    EXPECT_EQ(img->width, std::uint32_t(width - half));
    // The grabbed pixels must be the pattern shifted by the monitor's origin, (half, 100).
    expect_pattern(*img, half, 100);

    // Ids stay the same from connection to connection (this one of its own).
    auto again = open_x11_grab_session(std::getenv("DISPLAY"));
    auto listed = (*again)->monitors();
    bool found = false;
    for (const auto& m : *listed) found |= m.id == r->id && m.name == "bx-right";
    EXPECT_TRUE(found);

    std::system("xrandr --delmonitor bx-left >/dev/null 2>&1");
    std::system("xrandr --delmonitor bx-right >/dev/null 2>&1");
}

TEST_F(X11Grab, AreaOutsideTheScreenIsAnErrorNotACrash) {
    auto session = open_x11_grab_session();
    ASSERT_TRUE(session.ok());
    RandrMonitor m;
    m.x = width - 10;
    m.width = 20;
    m.height = 10;
    auto img = (*session)->grab(m);
    ASSERT_FALSE(img.ok());
    // With x = width - 10 and width 20, the area reaches 10 pixels past the right edge. The error
    // must name the 20x10 size.
    EXPECT_NE(img.error().find("could not copy the screen area 20x10+"), std::string::npos) << img.error();
    // The session still works afterwards.
    m.x = 0;
    // The same size at x = 0 fits on screen and must grab.
    EXPECT_TRUE((*session)->grab(m).ok());
}

TEST_F(X11Grab, RemembersAndGivesBackTheFocus) {
    ::Window root = DefaultRootWindow(dpy);
    ::Window a = XCreateSimpleWindow(dpy, root, 0, 0, 50, 50, 0, 0, 0);
    ::Window b = XCreateSimpleWindow(dpy, root, 60, 0, 50, 50, 0, 0, 0);
    XMapWindow(dpy, a);
    XMapWindow(dpy, b);
    XSync(dpy, False);
    XSetInputFocus(dpy, a, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);

    auto session = open_x11_grab_session();
    ASSERT_TRUE(session.ok());
    // Opening the session records which window held the focus at that moment.
    EXPECT_EQ((*session)->focused_window(), a);

    XSetInputFocus(dpy, b, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    // Moves the focus back to `a` after it was given to `b`.
    ASSERT_TRUE(x11_focus_window(a).ok());
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    EXPECT_EQ(focus, a);

    XDestroyWindow(dpy, a);
    XSync(dpy, False);
    // A window that no longer exists cannot take the focus, so this must fail.
    auto gone = x11_focus_window(a);
    EXPECT_FALSE(gone.ok());
    XDestroyWindow(dpy, b);
    XSync(dpy, False);
}

// The seam's view at GDK's scale 2: logical layout, device-pixel images, the focus as a token, answered
// before grab_all returns.
TEST_F(X11Grab, EveryMonitorAtOnceInLogicalPixelsWithDevicePixelImages) {
    const int half = width / 2;
    ASSERT_EQ(std::system(("xrandr --setmonitor bx-a " + std::to_string(half) + "/254x" + std::to_string(height) +
                           "/286+0+0 none")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("xrandr --setmonitor bx-b " + std::to_string(width - half) + "/254x" +
                           std::to_string(height) + "/286+" + std::to_string(half) + "+0 none")
                              .c_str()),
              0);
    ::Window focused = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(dpy, focused);
    XSync(dpy, False);
    XSetInputFocus(dpy, focused, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);

    // The shared integer 2 acts as the scale: logical sizes are device pixels divided by 2.
    X11Monitors monitors(std::make_shared<std::atomic<int>>(2));
    std::optional<Result<DesktopShot>> answer;
    int answers = 0;
    monitors.grab_all([&](Result<DesktopShot> shot) {
        ++answers;
        answer.emplace(std::move(shot));
    });
    // The callback must run exactly once, and before grab_all returns.
    ASSERT_EQ(answers, 1);
    ASSERT_TRUE(answer->ok()) << answer->error();
    const DesktopShot& shot = **answer;
    // The focus token is the window id written in decimal.
    EXPECT_EQ(shot.focus, std::to_string(focused));
    const MonitorShot* b = nullptr;
    for (const auto& m : shot.monitors)
        if (m.monitor.name == "bx-b") b = &m;
    ASSERT_NE(b, nullptr);
    // On a 1920-wide screen, half is 960, so bx-b starts at logical x 480 and is 480 logical
    // pixels wide, while its image stays 960 device pixels wide.
    EXPECT_EQ(b->monitor.x, half / 2.0);
    EXPECT_EQ(b->monitor.width, (width - half) / 2.0);
    EXPECT_EQ(b->monitor.height, height / 2.0);
    EXPECT_EQ(b->monitor.scale, 2);
    EXPECT_EQ(b->image.width, std::uint32_t(width - half));
    expect_pattern(b->image, half, 0);

    auto listed = monitors.list();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->size(), shot.monitors.size());

    // The pointer is placed in root pixels at (half + 5, 20), which lies inside bx-b.
    XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, half + 5, 20);
    XSync(dpy, False);
    EXPECT_EQ(monitors.monitor_under_pointer(), b->monitor.id);

    XSetInputFocus(dpy, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    ASSERT_TRUE(monitors.restore_focus(shot.focus).ok());
    ::Window now = 0;
    int revert = 0;
    XGetInputFocus(dpy, &now, &revert);
    EXPECT_EQ(now, focused);
    EXPECT_TRUE(monitors.restore_focus("").ok());  // nothing to hand back
    // "0x12" is not a valid token, since tokens are decimal, so restoring from it fails.
    EXPECT_FALSE(monitors.restore_focus("0x12").ok());

    XDestroyWindow(dpy, focused);
    XSync(dpy, False);
    std::system("xrandr --delmonitor bx-a >/dev/null 2>&1");
    std::system("xrandr --delmonitor bx-b >/dev/null 2>&1");
}

TEST(X11Layout, TheMonitorUnderAPointHasItsLeftAndTopEdgesOnly) {
    // Each monitor is initialised as id, name, x, y, width, height, primary. Monitor a covers x 0
    // to 9 and b covers x 10 to 19.
    const std::vector<RandrMonitor> layout = {{1, "a", 0, 0, 10, 10, true}, {2, "b", 10, 0, 10, 10, false}};
    struct Case {
        int x, y;
        std::optional<std::uint32_t> id;
    };
    // Left and top edges belong to a monitor but right and bottom edges don't. So (10,0) is b's,
    // not a's, while (20,5) lies past b and (5,10) lies below both.
    for (auto c : {Case{10, 0, 2}, Case{9, 9, 1}, Case{20, 5, std::nullopt}, Case{5, 10, std::nullopt}, Case{0, 0, 1},
                   Case{-1, 0, std::nullopt}})
        EXPECT_EQ(monitor_at(layout, c.x, c.y), c.id) << c.x << "," << c.y;
}

TEST(X11Layout, LogicalPixelsAreTheRootsDividedByTheScale) {
    const RandrMonitor m{7, "DP-1", 3840, 0, 3840, 2160, true};
    // 3840/2 gives a logical x and width of 1920, and 2160/2 gives a height of 1080.
    const MonitorInfo at2 = logical_monitor(m, 2);
    EXPECT_EQ(at2.id, 7u);
    EXPECT_EQ(at2.name, "DP-1");
    EXPECT_EQ(at2.x, 1920);
    EXPECT_EQ(at2.width, 1920);
    EXPECT_EQ(at2.height, 1080);
    EXPECT_EQ(at2.scale, 2);
    EXPECT_TRUE(at2.primary);
    // A scale of 0 is treated as 1, so the width stays 3840.
    EXPECT_EQ(logical_monitor(m, 0).width, 3840);  // no scale known: 1
}

TEST(X11Layout, ACoveringWindowIsRoundedSaturatedAndAtLeastOnePixel) {
    const double nan = std::nan("");
    const int max = std::numeric_limits<int>::max(), min = std::numeric_limits<int>::min();
    struct Case {
        MonitorInfo m;
        WindowRect r;
    };
    // Values are rounded: 10.9 to 11, -3.7 to -4, 1920.4 to 1920. 3e9 saturates to INT_MAX, -3e9
    // to INT_MIN, and 1e20 to INT_MAX. A negative width becomes 1, and NaN becomes 0 for a
    // position or 1 for a size.
    for (const auto& c : {Case{{.x = 10.9, .y = -3.7, .width = 1920.4, .height = 1080.2}, {11, -4, 1920, 1080}},
                          Case{{.x = 3e9, .y = -3e9, .width = -5, .height = 1e20}, {max, min, 1, max}},
                          Case{{.x = nan, .y = nan, .width = nan, .height = nan}, {0, 0, 1, 1}},
                          Case{{.width = 0, .height = 0}, {0, 0, 1, 1}}})
        EXPECT_EQ(covering_rect(c.m), c.r) << c.m.x << "," << c.m.y << " " << c.m.width << "x" << c.m.height;
}

TEST(X11Layout, FocusTokensNameAWindowOrNothing) {
    // 0x2a00007 = 42*1048576 + 7 = 44040199. Window 0 gives an empty token.
    EXPECT_EQ(window_focus_token(0x2a00007), "44040199");
    EXPECT_EQ(window_focus_token(0), "");
    EXPECT_EQ(window_of_focus_token("44040199"), 0x2a00007u);
    // Rejected are the empty string, zero, a leading non-digit, a trailing space, a minus sign,
    // and a number too large for the window id type.
    for (const char* bad : {"", "0", "x1", "12 ", "-3", "99999999999999999999999"})
        EXPECT_EQ(window_of_focus_token(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace bx::shell

// No GTK setup is done here. The X tests reach the server through DISPLAY when they call
// XOpenDisplay(nullptr).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
