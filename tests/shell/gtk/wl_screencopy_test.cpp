// The screencopy grab under a headless sway (run through tests/support/with-sway.sh): two outputs of
// different sizes showing different patterns, each grab compared pixel for pixel with `grim -o NAME`,
// the layout checked in logical pixels, and outputs that are scaled or turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "shell/gtk/wayland/wayland_grab.h"
#include "shell/gtk/wayland/wl_client.h"
#include "support/image_helpers.h"

namespace bx::shell::wayland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path runtime_dir() { return std::getenv("XDG_RUNTIME_DIR"); }

int sh(const std::string& command) { return std::system(command.c_str()); }

// Channels derived from the position and the output, so an offset, a swap or a turn shows.
void write_pattern(const fs::path& file, std::uint32_t w, std::uint32_t h, int salt) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 3;
            p[0] = std::uint8_t(x * 7 + salt);
            p[1] = std::uint8_t(y * 5);
            p[2] = std::uint8_t(x + y * 3 + salt * 11);
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

// The whole Wayland grab, which picks screen copy on sway.
Result<std::vector<MonitorShot>> grab() { return grab_wayland_desktop(); }

testing::Decoded grim(const std::string& output) {
    const fs::path file = runtime_dir() / ("grim-" + output + ".png");
    if (sh("grim -o " + output + " " + file.string()) != 0) return {};
    auto d = testing::decode_png(testing::read_file(file));
    fs::remove(file);
    return d;
}

const MonitorShot* find(const std::vector<MonitorShot>& shots, const std::string& name) {
    for (const auto& s : shots)
        if (s.monitor.name == name) return &s;
    return nullptr;
}

// What differs between a grab and grim's picture of the same output, or nothing. grim draws a
// fractionally scaled output at its logical size times the scale, rounded down, so it may lack the last
// row or column of device pixels: only the part both have is compared then.
std::string difference(const MonitorShot& shot, const testing::Decoded& ref) {
    const std::string name = shot.monitor.name + ": ";
    if (!ref.ok) return name + "grim failed; ";
    const bool fractional = shot.monitor.scale != std::floor(shot.monitor.scale);
    const std::uint32_t w = std::min(ref.width, shot.image.width), h = std::min(ref.height, shot.image.height);
    if ((ref.width != shot.image.width || ref.height != shot.image.height) &&
        (!fractional || shot.image.width - w > 1 || shot.image.height - h > 1))
        return name + std::to_string(shot.image.width) + "x" + std::to_string(shot.image.height) + " but grim " +
               std::to_string(ref.width) + "x" + std::to_string(ref.height) + "; ";
    for (std::uint32_t y = 0; y < h; ++y)
        if (std::memcmp(shot.image.pixels->data() + std::size_t(y) * shot.image.width * 4,
                        ref.pixels.data() + std::size_t(y) * ref.width * 4, std::size_t(w) * 4) != 0)
            return name + "row " + std::to_string(y) + " differs from grim's; ";
    return {};
}

// Polls until every output's grab equals grim's picture of it and `also` has nothing to say (the
// background client redraws some time after a change of the outputs), or says how they differ at the
// deadline.
using Check = std::function<std::string(const std::vector<MonitorShot>&)>;
std::string until_grabs_match_grim(std::vector<MonitorShot>& shots, const Check& also = {}) {
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    do {
        auto got = grab();
        why = got ? "" : got.error();
        for (const auto& shot : got ? *got : std::vector<MonitorShot>{})
            why += difference(shot, grim(shot.monitor.name));
        if (got && why.empty() && also) why = also(*got);
        if (got && why.empty()) {
            shots = std::move(*got);
            return {};
        }
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return why;
}

class Screencopy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The session's two outputs of different sizes, each showing its own pattern at its own pixel size.
        write_pattern(runtime_dir() / "one.png", 1920, 1080, 0);
        write_pattern(runtime_dir() / "two.png", 1280, 1024, 1);
        ASSERT_EQ(sh("swaymsg -q output HEADLESS-2 mode 1280x1024 position 1920 0"), 0);
        ASSERT_EQ(sh("swaymsg -q output HEADLESS-1 bg " + (runtime_dir() / "one.png").string() + " center"), 0);
        ASSERT_EQ(sh("swaymsg -q output HEADLESS-2 bg " + (runtime_dir() / "two.png").string() + " center"), 0);
    }
    void TearDown() override {
        sh("swaymsg -q output HEADLESS-2 scale 1 transform normal position 1920 0 bg " +
           (runtime_dir() / "two.png").string() + " center");
    }
};

TEST_F(Screencopy, EachOutputEqualsGrimAndTheLayoutIsRight) {
    // Not only grim's opinion: once drawn, the second output shows its pattern exactly.
    const auto pattern = testing::decode_png(testing::read_file(runtime_dir() / "two.png"));
    ASSERT_TRUE(pattern.ok);
    const Check shows_pattern = [&](const std::vector<MonitorShot>& got) -> std::string {
        const MonitorShot* two = find(got, "HEADLESS-2");
        return two && pattern.pixels == *two->image.pixels ? "" : "HEADLESS-2 does not show its pattern";
    };
    std::vector<MonitorShot> shots;
    ASSERT_EQ(until_grabs_match_grim(shots, shows_pattern), "");
    ASSERT_EQ(shots.size(), 2u);
    const MonitorShot* one = find(shots, "HEADLESS-1");
    const MonitorShot* two = find(shots, "HEADLESS-2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ((std::vector<double>{one->monitor.x, one->monitor.y, one->monitor.width, one->monitor.height,
                                   one->monitor.scale}),
              (std::vector<double>{0, 0, 1920, 1080, 1}));
    EXPECT_EQ((std::vector<double>{two->monitor.x, two->monitor.y, two->monitor.width, two->monitor.height,
                                   two->monitor.scale}),
              (std::vector<double>{1920, 0, 1280, 1024, 1}));
    EXPECT_TRUE(one->monitor.primary);
    EXPECT_FALSE(two->monitor.primary);
    EXPECT_NE(one->monitor.id, two->monitor.id);
}

TEST_F(Screencopy, ScaledOutputGivesDevicePixels) {
    // Whole and fractional scales: the layout shrinks, the image stays in device pixels. grim resamples a
    // fractionally scaled output to its logical size times the scale (819 × 1.25 = 1023.75 rows), so that
    // case shows one colour, which resampling keeps exact; scale 2 keeps the pattern.
    struct Case {
        const char* scale;
        double width, height;
        const char* background;
    };
    const std::string pattern = (runtime_dir() / "two.png").string() + " center";
    for (const Case c : {Case{"2", 640, 512, pattern.c_str()}, Case{"1.25", 1024, 819, "'#a05020' solid_color"}}) {
        ASSERT_EQ(sh(std::string("swaymsg -q output HEADLESS-2 scale ") + c.scale + " bg " + c.background), 0);
        std::vector<MonitorShot> shots;
        ASSERT_EQ(until_grabs_match_grim(shots), "") << "scale " << c.scale;
        const MonitorShot* two = find(shots, "HEADLESS-2");
        ASSERT_TRUE(two);
        EXPECT_EQ(two->monitor.x, 1920) << c.scale;
        EXPECT_EQ(two->monitor.width, c.width) << c.scale;
        EXPECT_EQ(two->monitor.height, c.height) << c.scale;
        EXPECT_EQ(two->image.width, 1280u) << c.scale;
        EXPECT_EQ(two->image.height, 1024u) << c.scale;
        EXPECT_DOUBLE_EQ(two->monitor.scale, 1280 / c.width) << c.scale;
    }
}

TEST_F(Screencopy, TurnedAndFlippedOutputsComeOutUpright) {
    for (const char* transform : {"90", "180", "270", "flipped", "flipped-90", "flipped-270"}) {
        ASSERT_EQ(sh(std::string("swaymsg -q output HEADLESS-2 transform ") + transform), 0);
        std::vector<MonitorShot> shots;
        ASSERT_EQ(until_grabs_match_grim(shots), "") << "transform " << transform;
        const MonitorShot* two = find(shots, "HEADLESS-2");
        ASSERT_TRUE(two);
        const bool turned = std::string(transform).find("90") != std::string::npos ||
                            std::string(transform).find("270") != std::string::npos;
        EXPECT_EQ(two->monitor.width, turned ? 1024 : 1280) << transform;
        EXPECT_EQ(two->image.width, turned ? 1024u : 1280u) << transform;
    }
}

// A connection kept open between captures: each refresh tells the outputs as they are now (one added
// later is asked for its layout too).
TEST_F(Screencopy, AKeptConnectionFollowsOutputsAddedAndMoved) {
    auto client = Client::connect(nullptr, Clock::now() + 10s);
    ASSERT_TRUE(client.ok()) << client.error();
    const auto layout = [&] {
        std::string out;
        for (const auto& m : monitors_of((*client)->outputs()))
            out += m.name + " " + std::to_string(int(m.width)) + "x" + std::to_string(int(m.height)) + "+" +
                   std::to_string(int(m.x)) + "+" + std::to_string(int(m.y)) + ";";
        return out;
    };
    const std::string before = layout();
    ASSERT_EQ(before, "HEADLESS-1 1920x1080+0+0;HEADLESS-2 1280x1024+1920+0;");
    const auto refreshed_until = [&](const std::function<bool(const std::string&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string now;
        do {
            if (auto st = (*client)->refresh(Clock::now() + 5s); !st) return "refresh failed: " + st.error();
            now = layout();
            if (wanted(now)) return std::string();
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return "the layout stayed " + now;
    };
    ASSERT_EQ(sh("swaymsg -q create_output"), 0);
    std::string added;
    EXPECT_EQ(refreshed_until([&](const std::string& now) {
                  // The new output, its layout told too.
                  if (now.size() <= before.size() || now.rfind(before, 0) != 0 || now.find(" 0x0+") != std::string::npos)
                      return false;
                  added = now.substr(before.size(), now.find(' ', before.size()) - before.size());
                  return true;
              }),
              "");
    ASSERT_FALSE(added.empty());
    ASSERT_EQ(sh("swaymsg -q output HEADLESS-2 position 1920 100"), 0);
    EXPECT_EQ(refreshed_until([](const std::string& now) { return now.find("HEADLESS-2 1280x1024+1920+100;") != std::string::npos; }),
              "");
    EXPECT_EQ(monitors_of((*client)->outputs()).size(), 3u);
}

TEST(ScreencopyAccess, IsAllowedWithoutAsking) { EXPECT_EQ(wayland_grab_access().access, Access::allowed); }

TEST(ScreencopyErrors, NoCompositorIsAPlainFailure) {
    auto client = Client::connect("bx-no-such-display", Clock::now() + 1s);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().rfind("cannot connect to the Wayland display bx-no-such-display", 0), 0u)
        << client.error();
}

}  // namespace
}  // namespace bx::shell::wayland
