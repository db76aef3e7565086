// One picture of the whole desktop cut into monitors by the layout, monitors of a lower scale reduced
// to their own device pixels, and the choice of the capture path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/wayland/desktop_split.h"
#include "shell/gtk/wayland/wayland_grab.h"

namespace bx::shell::wayland {
namespace {

// A picture whose every device pixel says where it is: R = x, G = y, B = 7.
RgbaImage coordinates(std::uint32_t w, std::uint32_t h) {
    auto px = std::make_shared<Bytes>(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = px->data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = 7;
            p[3] = 255;
        }
    return {w, h, std::move(px)};
}

const std::uint8_t* at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    return img.pixels->data() + (std::size_t(y) * img.width + x) * 4;
}

MonitorInfo monitor(double x, double y, double w, double h, double scale = 1) {
    MonitorInfo m;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    return m;
}

TEST(DesktopSplit, CutsEachMonitorOutOfTheLayoutsBoundingBox) {
    // Monitors left of and above the origin, one lower than the others (the corner below it is not
    // covered), at a factor of 2 device pixels per layout unit.
    struct Case {
        const char* name;
        MonitorInfo monitor;
        std::uint32_t device_x, device_y, width, height;
    };
    const Case cases[] = {
        {"left", monitor(-40, -10, 40, 30, 2), 0, 0, 80, 60},
        {"origin", monitor(0, 0, 50, 20, 2), 80, 20, 100, 40},
        {"right", monitor(50, -10, 10, 15, 2), 180, 0, 20, 30},
    };
    std::vector<MonitorInfo> layout;
    for (const auto& c : cases) layout.push_back(c.monitor);
    auto shots = split_desktop(coordinates(200, 60), layout);
    ASSERT_TRUE(shots.ok()) << shots.error();
    ASSERT_EQ(shots->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const RgbaImage& img = (*shots)[i].image;
        ASSERT_EQ(img.width, c.width) << c.name;
        ASSERT_EQ(img.height, c.height) << c.name;
        EXPECT_EQ((*shots)[i].monitor.scale, 2) << c.name;
        EXPECT_EQ((*shots)[i].monitor.x, c.monitor.x) << c.name;
        for (auto [x, y] : {std::pair{0u, 0u}, std::pair{c.width - 1, c.height - 1}}) {
            EXPECT_EQ(at(img, x, y)[0], std::uint8_t(c.device_x + x)) << c.name;
            EXPECT_EQ(at(img, x, y)[1], std::uint8_t(c.device_y + y)) << c.name;
        }
    }
}

TEST(DesktopSplit, ReducesAMonitorOfALowerScaleToItsDevicePixels) {
    // GNOME's picture of a logical layout has every monitor at the largest scale: here the second
    // monitor (scale 1) comes at 2 device pixels per unit and is brought back to its own 4 × 2.
    auto whole = coordinates(16, 4);
    auto shots = split_desktop(whole, {monitor(0, 0, 4, 2, 2), monitor(4, 0, 4, 2, 1)});
    ASSERT_TRUE(shots.ok()) << shots.error();
    const MonitorShot& low = (*shots)[1];
    ASSERT_EQ(low.image.width, 4u);
    ASSERT_EQ(low.image.height, 2u);
    EXPECT_EQ(low.monitor.scale, 1);
    // Each pixel is the mean of the 2 × 2 block it covers: x 8+2i and 9+2i, y 2j and 2j+1.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            EXPECT_NEAR(at(low.image, x, y)[0], 8 + 2 * x + 0.5, 0.6) << x << "," << y;
            EXPECT_NEAR(at(low.image, x, y)[1], 2 * y + 0.5, 0.6) << x << "," << y;
            EXPECT_EQ(at(low.image, x, y)[3], 255);
        }
    EXPECT_EQ((*shots)[0].image.width, 8u);
    EXPECT_EQ((*shots)[0].monitor.scale, 2);
}

TEST(DesktopSplit, RefusesAPictureThatDoesNotFitTheLayout) {
    // A monitor added between reading the layout and taking the picture makes the picture wider.
    auto shots = split_desktop(coordinates(300, 100), {monitor(0, 0, 100, 100), monitor(100, 0, 100, 100)});
    ASSERT_FALSE(shots.ok());
    EXPECT_EQ(shots.error(), "the desktop's screenshot (300×100) does not match the monitor layout");
    EXPECT_FALSE(split_desktop(coordinates(10, 10), {}).ok());
}

TEST(GrabPath, ScreenCopyFirstThenKwinThenThePortal) {
    struct Case {
        bool screencopy, kwin, portal;
        const char* expected;
    };
    const Case cases[] = {
        {true, true, true, "screencopy"},
        {true, false, false, "screencopy"},
        {false, true, true, "kwin"},
        {false, true, false, "kwin"},
        {false, false, true, "portal"},
        {false, false, false, "no capture path on this desktop: "},
    };
    const char* names[] = {"screencopy", "kwin", "portal"};
    for (const auto& c : cases) {
        auto path = choose_grab_path({.screencopy = c.screencopy, .kwin_screenshot = c.kwin, .screenshot_portal = c.portal});
        const std::string got = !path ? path.error() : names[int(*path)];
        EXPECT_EQ(got.rfind(c.expected, 0), 0u) << got;
    }
}

}  // namespace
}  // namespace bx::shell::wayland
