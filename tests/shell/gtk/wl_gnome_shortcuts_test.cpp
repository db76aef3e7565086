// The global shortcut as a GNOME custom keybinding, over GNOME's real schemas in GSettings' memory
// backend (each test runs in a process of its own): Brevix's entry is created, changed and removed, and
// the user's own entries are left exactly as they were.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/shortcuts_gnome.h"

namespace bx::shell {
namespace {

// Path of a custom entry standing in for one the user made in GNOME's settings; each expected list
// puts it first, so Brevix's entry must be appended after it rather than replace it.
constexpr const char* user_path = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/";
// A space and an apostrophe in the program's path make the written command need shell quoting:
// ours_default expects the whole path in single quotes, with the apostrophe written as '"'"'.
constexpr const char* program = "/opt/My Brevix/it's/brevix";

// Reads the list of custom-keybinding paths in stored order, so comparisons check both which
// entries exist and where Brevix's sits.
std::vector<std::string> listed() {
    GSettings* list = g_settings_new(gnome_keybindings_schema);
    gchar** values = g_settings_get_strv(list, "custom-keybindings");
    std::vector<std::string> out;
    for (gchar** v = values; *v; ++v) out.emplace_back(*v);
    g_strfreev(values);
    g_object_unref(list);
    return out;
}

// The three string keys of one keybinding; the defaulted equality and the stream operator let
// EXPECT_EQ compare whole entries and print them on failure.
struct Entry {
    std::string name, command, binding;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.name << ", " << e.command << ", " << e.binding << "}";
}

// Opens the relocatable keybinding schema at the given path; Entry{} is compared against paths
// nothing was written to, so those checks rely on the schema's defaults being empty strings.
Entry entry_at(const char* path) {
    GSettings* s = g_settings_new_with_path(gnome_keybinding_schema, path);
    Entry e;
    for (auto [key, field] :
         {std::pair{"name", &Entry::name}, {"command", &Entry::command}, {"binding", &Entry::binding}}) {
        gchar* value = g_settings_get_string(s, key);
        // The value GSettings returns is copied into the member named by the pointer-to-member
        // before it is freed.
        e.*field = value;
        g_free(value);
    }
    g_object_unref(s);
    return e;
}

class GnomeShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test writes settings, so it stops unless GSettings keeps them in memory only.
        ASSERT_STREQ(g_getenv("GSETTINGS_BACKEND"), "memory") << "never the user's own settings";
        ASSERT_TRUE(gnome_keybindings_available()) << "gnome-settings-daemon-common's schemas";
        // The user's own shortcut, made in GNOME's settings.
        GSettings* mine = g_settings_new_with_path(gnome_keybinding_schema, user_path);
        g_settings_set_string(mine, "name", "Terminal");
        g_settings_set_string(mine, "command", "gnome-terminal");
        g_settings_set_string(mine, "binding", "<Super>t");
        g_object_unref(mine);
        // Each test starts with exactly one listed entry, the user's.
        GSettings* list = g_settings_new(gnome_keybindings_schema);
        const gchar* paths[] = {user_path, nullptr};
        g_settings_set_strv(list, "custom-keybindings", paths);
        g_object_unref(list);
        service = make_gnome_shortcuts(parse_accelerator, {program, "--capture"});
    }
    void expect_users_entry_untouched() {
        EXPECT_EQ(entry_at(user_path), (Entry{"Terminal", "gnome-terminal", "<Super>t"}));
    }

    std::unique_ptr<DesktopShortcuts> service;
    // What "Control+Backquote" must become: GNOME's accelerator "<Control>grave" and the quoted
    // program followed by --capture.
    const Entry ours_default{"Brevix", "'/opt/My Brevix/it'\"'\"'s/brevix' --capture", "<Control>grave"};
};

TEST_F(GnomeShortcutsTest, CreatesItsEntryBesideTheUsersOwn) {
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(listed(), (std::vector<std::string>{user_path, gnome_keybinding_path}));
    EXPECT_EQ(entry_at(gnome_keybinding_path), ours_default);
    expect_users_entry_untouched();
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::desktop_binding, gnome_keybinding_place}));
}

TEST_F(GnomeShortcutsTest, ANewSettingChangesTheSameEntry) {
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    // Registering again after unregister_all must reuse the same path, leaving two listed entries
    // rather than three.
    ASSERT_TRUE(service->unregister_all());
    ASSERT_TRUE(service->register_shortcut("Alt+Shift+KeyS"));
    EXPECT_EQ(listed(), (std::vector<std::string>{user_path, gnome_keybinding_path}));
    EXPECT_EQ(entry_at(gnome_keybinding_path).binding, "<Shift><Alt>s");
    expect_users_entry_untouched();
}

TEST_F(GnomeShortcutsTest, UnregisteringRemovesOnlyItsEntry) {
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(service->unregister_shortcut("Control+Backquote"));
    EXPECT_EQ(listed(), std::vector<std::string>{user_path});
    EXPECT_EQ(entry_at(gnome_keybinding_path), Entry{}) << "no stale entry left at our path";
    expect_users_entry_untouched();
    EXPECT_EQ(service->status().route, ShortcutRoute::unavailable);
}

TEST_F(GnomeShortcutsTest, AnEntryLeftByAnEarlierRunIsTakenOverNotRepeated) {
    {
        // Another instance with another program path binds F9; leaving the scope destroys it
        // without unregistering, so its entry stays behind.
        auto earlier = make_gnome_shortcuts(parse_accelerator, {"/usr/bin/brevix", "--capture"});
        ASSERT_TRUE(earlier->register_shortcut("F9"));
    }  // quitting leaves the binding in place
    EXPECT_EQ(entry_at(gnome_keybinding_path).binding, "F9");
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(listed(), (std::vector<std::string>{user_path, gnome_keybinding_path}));
    // The existing entry is rewritten with this program's command and binding instead of a second
    // one being added.
    EXPECT_EQ(entry_at(gnome_keybinding_path), ours_default);
}

TEST_F(GnomeShortcutsTest, PlainEscapeIsNeverWritten) {
    // Escape counts as registered yet nothing is written to GNOME's settings, before or after
    // unregister_all.
    ASSERT_TRUE(service->register_shortcut("Escape"));
    EXPECT_TRUE(service->is_registered("Escape"));
    EXPECT_EQ(listed(), std::vector<std::string>{user_path});
    EXPECT_EQ(entry_at(gnome_keybinding_path), Entry{});
    ASSERT_TRUE(service->unregister_all());
    EXPECT_EQ(listed(), std::vector<std::string>{user_path});
}

TEST_F(GnomeShortcutsTest, AKeyWithoutANameChangesNothing) {
    // A key without a GNOME name fails with a message naming the key and writes nothing.
    auto refused = service->register_shortcut("Control+IntlYen");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the key IntlYen has no name that the desktop's shortcut settings read");
    EXPECT_EQ(listed(), std::vector<std::string>{user_path});
    EXPECT_FALSE(service->is_registered("Control+IntlYen"));
}

}  // namespace
}  // namespace bx::shell
