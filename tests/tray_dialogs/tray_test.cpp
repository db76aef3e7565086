// The appindicator tray: menu items reach the handler by id, texts change, the icon file is private,
// the middle-click stand-in reports a double click.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>

#include "shell/factories.h"
#include "shell/tray_appindicator.h"
#include "support/fake_app.h"

namespace bx::testing {
namespace {

// Four items; the second is default-constructed and has no id, and the underscore in the quit
// label lets the label check show texts are not read as mnemonics.
std::vector<MenuItem> menu() {
    return {MenuItem{"capture", "Capture Region", true, {}}, MenuItem{}, MenuItem{"updates", "Check for Updates\u2026", true, {}},
            MenuItem{"quit", "Quit_Brevix", true, {}}};
}

TEST(AppIndicatorTray, MenuItemsCarryTheirIdsAndTextsChange) {
    FakeApp app;
    auto tray = make_tray(app);
    std::vector<std::string> chosen;
    std::vector<TrayClick> clicks;
    EXPECT_FALSE(tray->exists("main"));
    // exists() reports true only once build has run for that tray id; both handlers receive the
    // App and record what they are given.
    ASSERT_TRUE(tray->build("main", "Brevix by brevix.example", menu(),
                            [&](App&, const std::string& id) { chosen.push_back(id); },
                            [&](App&, TrayClick c) { clicks.push_back(c); }));
    EXPECT_TRUE(tray->exists("main"));
    EXPECT_FALSE(tray->exists("other"));

    // Activation goes through the id given in the menu, and the handler receives that id.
    ASSERT_TRUE(activate_tray_item(*tray, "capture"));
    ASSERT_TRUE(activate_tray_item(*tray, "quit"));
    EXPECT_EQ(chosen, (std::vector<std::string>{"capture", "quit"}));
    EXPECT_EQ(tray_item_label(*tray, "quit"), "Quit_Brevix") << "texts are shown as given, no mnemonics";

    ASSERT_TRUE(tray->set_item_text("updates", "Update Available: v2.0.1\u2026"));
    EXPECT_EQ(tray_item_label(*tray, "updates"), "Update Available: v2.0.1\u2026");
    EXPECT_FALSE(tray->set_item_text("nope", "x"));

    // The secondary activation reaches the click handler as double_left, not the menu handler.
    ASSERT_TRUE(activate_tray_secondary(*tray));
    EXPECT_EQ(clicks, std::vector<TrayClick>{TrayClick::double_left});
    EXPECT_EQ(chosen.size(), 2u) << "the stand-in item is no menu entry";

    EXPECT_TRUE(tray->set_visible(false));
    EXPECT_TRUE(tray->set_visible(true));
}

TEST(AppIndicatorTray, TheIconIsWrittenIntoAPrivateFolderAndRemovedWithTheTray) {
    FakeApp app;
    auto tray = make_tray(app);
    // 32 × 32 pixels at 4 bytes each is 4096 bytes; the 10-byte buffer does not match that size
    // and is refused.
    auto pixels = std::make_shared<Bytes>(32 * 32 * 4, 0x80);
    ASSERT_TRUE(tray->set_icon(32, 32, pixels));
    EXPECT_FALSE(tray->set_icon(32, 32, std::make_shared<Bytes>(10)));
    ASSERT_TRUE(tray->build("main", "tip", menu(), nullptr, nullptr));
    std::string file = tray_icon_file(*tray);
    ASSERT_FALSE(file.empty());
    struct stat dir {};
    ASSERT_EQ(::stat(std::filesystem::path(file).parent_path().c_str(), &dir), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::file_size(file) > 0);
    auto folder = std::filesystem::path(file).parent_path();
    // Destroying the tray removes both the icon file and its folder.
    tray.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace bx::testing
