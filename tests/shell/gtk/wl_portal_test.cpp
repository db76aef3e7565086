// The portal grab under a headless GNOME Shell (run through tests/support/with-gnome.sh with two virtual
// monitors): the path chosen, the layout, each monitor's pixels against GNOME's own picture taken by the
// shell (org.gnome.Shell.Screenshot, which GNOME lets the test call by owning the name of its screenshot
// tool), no file left behind, and a refusal that answers at once. BX_WL_OUTPUTS and
// BX_WL_LAYOUT say how with-gnome.sh scaled the first monitor.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "shell/gtk/wayland/wayland_grab.h"
#include "support/image_helpers.h"

namespace bx::shell::wayland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

GDBusConnection* bus() {
    static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return connection;
}

// A call on the session bus; its failure's text, or "".
std::string call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus(), dest, path, iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &err);
    if (reply) g_variant_unref(reply);
    std::string text = err ? err->message : "";
    if (err) g_error_free(err);
    return text;
}

std::string set_permission(const char* value) {
    const char* values[] = {value, nullptr};
    return call("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                "org.freedesktop.impl.portal.PermissionStore", "SetPermission",
                g_variant_new("(sbss^as)", "screenshot", TRUE, "screenshot", "", values));
}

std::string delete_permission() {
    return call("org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
                "org.freedesktop.impl.portal.PermissionStore", "DeletePermission",
                g_variant_new("(sss)", "screenshot", "screenshot", ""));
}

// GNOME's own picture of the whole desktop, or of a rectangle of the layout at the device pixels of the
// monitors under it, taken by the shell itself rather than through the portal.
testing::Decoded shell_picture(const MonitorInfo* area = nullptr) {
    const fs::path file = fs::path(env("XDG_RUNTIME_DIR")) / "reference.png";
    const std::string error =
        area ? call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                    "ScreenshotArea",
                    g_variant_new("(iiiibs)", int(area->x), int(area->y), int(area->width), int(area->height), FALSE,
                                  file.c_str()))
             : call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                    "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file.c_str()));
    testing::Decoded d;
    d.error = error;
    if (!error.empty()) return d;
    d = testing::decode_png(testing::read_file(file));
    fs::remove(file);
    return d;
}

testing::Decoded crop(const testing::Decoded& whole, std::uint32_t x, std::uint32_t width, std::uint32_t height) {
    testing::Decoded d;
    if (!whole.ok || x + width > whole.width || height > whole.height) return d;
    d.ok = true;
    d.width = width;
    d.height = height;
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto row = whole.pixels.begin() + (std::ptrdiff_t(y) * whole.width + x) * 4;
        d.pixels.insert(d.pixels.end(), row, row + std::ptrdiff_t(width) * 4);
    }
    return d;
}

// Mean absolute difference per channel, or -1 for different sizes.
double mean_difference(const RgbaImage& img, const testing::Decoded& ref) {
    if (!ref.ok || ref.width != img.width || ref.height != img.height) return -1;
    double sum = 0;
    for (std::size_t i = 0; i < ref.pixels.size(); ++i) sum += std::abs(int(ref.pixels[i]) - (*img.pixels)[i]);
    return sum / double(ref.pixels.size());
}

// Pictures anywhere in the folder (the portal writes its PNG into the home folder or Pictures).
std::set<fs::path> pictures_under(const fs::path& dir) {
    std::set<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".png") out.insert(e.path());
    return out;
}

struct Expected {
    const char* name;
    double x, width, height, scale;
    std::uint32_t device_x, device_width, device_height;  // where it lies in the desktop's picture
    // Cut from the desktop's picture as it is; else reduced from it, and compared with GNOME's picture of
    // that monitor alone, which GNOME draws at the monitor's own scale: close, not equal.
    bool cut;
};

// What with-gnome.sh set up.
std::vector<Expected> expected_layout() {
    const bool scaled = env("BX_WL_OUTPUTS").starts_with("1920x1080@2 ");
    if (scaled && env("BX_WL_LAYOUT") == "logical")
        return {{"Meta-0", 0, 960, 540, 2, 0, 1920, 1080, true}, {"Meta-1", 960, 1280, 1024, 1, 0, 1280, 1024, false}};
    // Laid out in device pixels (GNOME's default), a monitor's scale changes only how windows draw.
    return {{"Meta-0", 0, 1920, 1080, 1, 0, 1920, 1080, true}, {"Meta-1", 1920, 1280, 1024, 1, 1920, 1280, 1024, true}};
}

class Portal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GNOME lets only its own tools call its screenshot interface.
        GError* err = nullptr;
        GVariant* owned = g_dbus_connection_call_sync(
            bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.Screenshot", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        ASSERT_TRUE(owned) << err->message;
        g_variant_unref(owned);
    }
    void SetUp() override { ASSERT_EQ(set_permission("yes"), ""); }
};

TEST_F(Portal, EachMonitorEqualsGnomesPictureOfItAndNoFileIsLeft) {
    const fs::path home = env("HOME");
    const auto before = pictures_under(home);
    ASSERT_TRUE(choose_grab_path({.screenshot_portal = screenshot_portal_present()}).ok());
    const auto expected = expected_layout();
    std::string why;
    // The top bar's clock may turn between the two pictures: try again until they agree.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        auto shots = grab_wayland_desktop();
        ASSERT_TRUE(shots.ok()) << shots.error();
        ASSERT_EQ(shots->size(), expected.size());
        why.clear();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Expected& e = expected[i];
            const MonitorShot& s = (*shots)[i];
            EXPECT_EQ(s.monitor.name, e.name);
            EXPECT_EQ((std::vector<double>{s.monitor.x, s.monitor.y, s.monitor.width, s.monitor.height}),
                      (std::vector<double>{e.x, 0, e.width, e.height}))
                << e.name;
            EXPECT_DOUBLE_EQ(s.monitor.scale, e.scale) << e.name;
            EXPECT_EQ(s.image.width, e.device_width) << e.name;
            EXPECT_EQ(s.image.height, e.device_height) << e.name;
            EXPECT_EQ(s.monitor.primary, i == 0) << e.name;
            const auto reference =
                e.cut ? crop(shell_picture(), e.device_x, e.device_width, e.device_height) : shell_picture(&s.monitor);
            ASSERT_TRUE(reference.ok) << e.name << ": " << reference.error;
            const double diff = mean_difference(s.image, reference);
            if (e.cut ? diff != 0 : !(diff >= 0 && diff < 2.0))
                why += std::string(e.name) + " differs from GNOME's picture by " + std::to_string(diff) + "; ";
        }
        if (why.empty()) break;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(why, "");
    EXPECT_EQ(pictures_under(home), before);
}

TEST_F(Portal, RefusedPermissionAnswersAtOnce) {
    ASSERT_EQ(set_permission("no"), "");
    const auto t0 = std::chrono::steady_clock::now();
    auto shots = grab_wayland_desktop();
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(shots.ok());
    EXPECT_EQ(shots.error().rfind("not allowed: ", 0), 0u) << shots.error();
    EXPECT_NE(shots.error().find("screenshot/screenshot"), std::string::npos) << shots.error();
    EXPECT_LT(took, 3s);
}

TEST_F(Portal, AccessFollowsThePermissionStore) {
    struct Case {
        const char* value;  // null: no entry
        Access access;
    };
    for (const Case c : {Case{"yes", Access::allowed}, Case{"no", Access::refused}, Case{nullptr, Access::will_ask}}) {
        ASSERT_EQ(c.value ? set_permission(c.value) : delete_permission(), "");
        EXPECT_EQ(wayland_grab_access().access, c.access) << (c.value ? c.value : "no entry");
    }
}

}  // namespace
}  // namespace bx::shell::wayland
