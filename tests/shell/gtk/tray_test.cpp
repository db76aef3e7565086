// The appindicator tray: menu items reach the handler by id, texts change, the icon file is private and
// cleaned up, the middle-click stand-in reports a double click; a host is seen on the bus or as an XEmbed
// tray.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "shell/gtk/factories.h"
#include "shell/gtk/tray_appindicator.h"
#include "shell/gtk/x11/platform_x11.h"
#include "support/fake_app.h"
#include "support/wait_until.h"

// Xlib last: it defines macros (Status, None, Bool) that clash with our names.
#include <X11/Xlib.h>
#undef Status

namespace bx::testing {
namespace {

std::vector<MenuItem> menu() {
    return {MenuItem{"capture", "Capture Region", true, {}}, MenuItem{},
            MenuItem{"updates", "Check for Updates\u2026", true, {}}, MenuItem{"quit", "Quit_Brevix", true, {}}};
}

TEST(AppIndicatorTray, MenuItemsCarryTheirIdsAndTextsChange) {
    FakeApp app;
    auto tray = make_tray(app);
    std::vector<std::string> chosen;
    std::vector<TrayClick> clicks;
    EXPECT_FALSE(tray->exists("main"));
    ASSERT_TRUE(tray->build(
        "main", "Brevix by brevix.example", menu(), [&](App&, const std::string& id) { chosen.push_back(id); },
        [&](App&, TrayClick c) { clicks.push_back(c); }));
    EXPECT_TRUE(tray->exists("main"));
    EXPECT_FALSE(tray->exists("other"));

    ASSERT_TRUE(activate_tray_item(*tray, "capture"));
    ASSERT_TRUE(activate_tray_item(*tray, "quit"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"capture", "quit"}));
    EXPECT_EQ(tray_item_label(*tray, "quit"), "Quit_Brevix") << "texts are shown as given, no mnemonics";

    ASSERT_TRUE(tray->set_item_text("updates", "Update Available: v2.0.1\u2026"));
    EXPECT_EQ(tray_item_label(*tray, "updates"), "Update Available: v2.0.1\u2026");
    EXPECT_FALSE(tray->set_item_text("nope", "x"));

    ASSERT_TRUE(activate_tray_secondary(*tray));
    EXPECT_EQ(clicks, std::vector<TrayClick>{TrayClick::double_left});
    EXPECT_EQ(chosen.size(), 2u) << "the stand-in item is no menu entry";

    EXPECT_TRUE(tray->set_visible(false));
    EXPECT_TRUE(tray->set_visible(true));
}

// A process id that has surely ended: a child's that was waited for.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(AppIndicatorTray, TheIconLivesInOneReusedPrivateFolderAndLeavesNothingBehind) {
    const auto folder = std::filesystem::path(g_get_user_runtime_dir()) / "brevix-tray";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // What earlier runs that ended without cleaning up left behind; files of living processes stay.
    const auto stale = folder / ("icon-" + std::to_string(ended_pid()) + "-3.png");
    const auto living = folder / ("icon-" + std::to_string(::getppid()) + "-1.png");
    std::ofstream(stale) << "x";
    std::ofstream(living) << "x";

    FakeApp app;
    auto tray = make_tray(app);
    auto pixels = std::make_shared<Bytes>(32 * 32 * 4, 0x80);
    ASSERT_TRUE(tray->set_icon(32, 32, pixels));
    EXPECT_FALSE(tray->set_icon(32, 32, std::make_shared<Bytes>(10)));
    ASSERT_TRUE(tray->build("main", "tip", menu(), nullptr, nullptr));
    const std::string first = tray_icon_file(*tray);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::filesystem::path(first).parent_path(), folder);
    struct stat dir {};
    ASSERT_EQ(::stat(folder.c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::file_size(first) > 0);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(living));

    // A new image gets a new name and replaces the old file.
    ASSERT_TRUE(tray->set_icon(32, 32, std::make_shared<Bytes>(32 * 32 * 4, 0x40)));
    const std::string second = tray_icon_file(*tray);
    EXPECT_NE(second, first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));

    tray.reset();
    EXPECT_FALSE(std::filesystem::exists(second));
    std::filesystem::remove(living);
}

TEST(AppIndicatorTray, AFolderOthersMayEnterIsRefused) {
    const auto folder = std::filesystem::path(g_get_user_runtime_dir()) / "brevix-tray";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(
        folder,
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
        std::filesystem::perm_options::replace);
    auto refused = tray_icon_folder();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("not a private folder"), std::string::npos) << refused.error();
    EXPECT_TRUE(tray_icon_folder().ok());
}

// Turns the default GLib context, as the shell's loop would, until the condition holds.
bool pump_until(const std::function<bool()>& done) {
    return bx::testing::wait_until(done, [] { g_main_context_iteration(nullptr, FALSE); });
}

TEST(AppIndicatorTray, AHostIsSeenAsTheWatchersBusNameOrAnXEmbedTrayManager) {
    FakeApp app;
    auto tray = make_tray(app, xembed_tray_present);
    // The private session bus of the test has no watcher, and the X server no tray manager.
    EXPECT_EQ(tray->host_available(), false);

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Atom selection =
        XInternAtom(other, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(other))).c_str(), False);
    const ::Window manager = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(other, selection, manager, CurrentTime);
    XSync(other, False);
    EXPECT_EQ(tray->host_available(), true);
    XSetSelectionOwner(other, selection, 0, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(tray->host_available(), false);

    bool owned = false;
    const guint name = g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; }, nullptr, &owned,
        nullptr);
    ASSERT_TRUE(pump_until([&] { return owned; }));
    EXPECT_EQ(tray->host_available(), true);
    g_bus_unown_name(name);
    EXPECT_TRUE(pump_until([&] { return tray->host_available() == false; }));
}

}  // namespace
}  // namespace bx::testing
