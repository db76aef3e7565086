// The appindicator tray: menu items reach the handler by id, texts change, the icon file is private and
// cleaned up and handed over by name, the middle-click stand-in reports a double click, and whether a
// host shows the icon.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/held_files.h"
#include "shell/gtk/factories.h"
#include "shell/gtk/tray_appindicator.h"
#include "shell/gtk/x11/platform_x11.h"
#include "support/fake_app.h"
#include "support/fake_desktop.h"

// Last: Xlib's macros (None, Status) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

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
    // What earlier runs that ended without cleaning up left behind goes, flat and themed, also under a
    // process id that is in use again; the icon of a run still going (held) stays.
    const auto stale = folder / ("icon-" + std::to_string(ended_pid()) + "-3.png");
    const auto stale_themed = folder / "hicolor" / "32x32" / "apps" / stale.filename();
    const auto reused = folder / ("icon-" + std::to_string(::getppid()) + "-2.png");
    std::filesystem::create_directories(stale_themed.parent_path());
    std::ofstream(stale) << "x";
    std::ofstream(stale_themed) << "x";
    std::ofstream(reused) << "x";
    HeldFile living_file;
    ASSERT_EQ(living_file.create(folder, [](int) { return "icon-" + std::to_string(::getppid()) + "-1.png"; }), 0);
    const auto living = living_file.path();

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
    EXPECT_FALSE(std::filesystem::exists(reused));
    EXPECT_FALSE(std::filesystem::exists(stale_themed));
    EXPECT_TRUE(std::filesystem::exists(living));
    // Hosts get the folder and a name: the same image flat in it and where icon themes keep it.
    const auto themed = folder / "hicolor" / "32x32" / "apps" / std::filesystem::path(first).filename();
    EXPECT_TRUE(std::filesystem::exists(themed));
    EXPECT_EQ(std::filesystem::path(first).filename().string().rfind("icon-" + std::to_string(::getpid()), 0), 0u);

    // A new image gets a new name and replaces the old file.
    ASSERT_TRUE(tray->set_icon(32, 32, std::make_shared<Bytes>(32 * 32 * 4, 0x40)));
    const std::string second = tray_icon_file(*tray);
    EXPECT_NE(second, first);
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));

    EXPECT_FALSE(std::filesystem::exists(themed));

    tray.reset();
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::is_empty(folder / "hicolor" / "32x32" / "apps"));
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

// The titles of the GTK status icons' windows in the XEmbed tray: the indicators' stand-ins.
std::vector<std::string> stand_ins() {
    std::vector<std::string> titles;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (g_strcmp0(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon") == 0) {
            const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
            titles.push_back(title ? title : "");
        }
    g_list_free(toplevels);
    return titles;
}

// Where no host runs, the indicator falls back to a GTK status icon of its own in the platform's XEmbed
// tray, which looks the icon up by the name and folder the hosts get (the library's lookup once read past
// GTK's search-path list here). Where the platform has no such tray (Wayland), none is made: GTK would
// have no widget to show it in.
TEST(AppIndicatorTray, WithoutAHostTheStandInIconTakesTheIconByName) {
    FakeApp app;
    // Made first, so a stand-in of its own would show no later than the other's.
    auto without_legacy_tray = make_tray(app);
    // No image: icon files are named per process, and it would take the other's name.
    ASSERT_TRUE(without_legacy_tray->build("other", "no tray", menu(), nullptr, nullptr));
    auto tray = make_tray(app, xembed_tray_present);
    ASSERT_TRUE(tray->set_icon(32, 32, std::make_shared<Bytes>(32 * 32 * 4, 0x80)));
    ASSERT_TRUE(tray->build("main", "tip", menu(), nullptr, nullptr));
    ASSERT_TRUE(spin_until([] { return !stand_ins().empty(); })) << "the indicator's stand-in for a missing host";
    EXPECT_EQ(stand_ins(), std::vector<std::string>{"tip"});
    const std::string folder = std::filesystem::path(tray_icon_file(*tray)).parent_path();
    const std::string name = std::filesystem::path(tray_icon_file(*tray)).stem();
    GtkIconInfo* found =
        gtk_icon_theme_lookup_icon(gtk_icon_theme_get_default(), name.c_str(), 32, GtkIconLookupFlags{});
    ASSERT_NE(found, nullptr) << name << " in " << folder;
    EXPECT_EQ(std::string(gtk_icon_info_get_filename(found)).rfind(folder + "/", 0), 0u)
        << gtk_icon_info_get_filename(found);
    g_object_unref(found);
}

// Whether a host shows the icon, asked of the StatusNotifier watcher (played by a fake on this test's
// private bus) and of the X screen's XEmbed tray selection (the X11 platform's older kind of tray).
TEST(AppIndicatorTray, SaysWhetherAHostShowsTheIcon) {
    FakeApp app;
    auto tray = make_tray(app, xembed_tray_present);
    EXPECT_EQ(tray->host_available(), false) << "no watcher, no XEmbed tray";
    {
        FakeDesktop desktop({"--watcher"});
        ASSERT_TRUE(desktop.ready());
        EXPECT_EQ(tray->host_available(), false) << "a watcher without a host";
        desktop.tell("SetHostRegistered", g_variant_new("(b)", TRUE));
        EXPECT_EQ(tray->host_available(), true);
    }
    Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
    const ::Window owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, selection, owner, CurrentTime);
    XSync(dpy, False);
    EXPECT_EQ(tray->host_available(), true) << "an XEmbed tray";
    XDestroyWindow(dpy, owner);
    XSync(dpy, False);
    EXPECT_EQ(tray->host_available(), false);
}

}  // namespace
}  // namespace bx::testing
