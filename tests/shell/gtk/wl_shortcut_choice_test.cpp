// Which Wayland shortcut service a desktop gets, and what the service for desktops that bind keys only
// in their own configuration tells the user to add.
#include <gtest/gtest.h>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/shortcuts_compositor.h"
#include "shell/gtk/wayland/shortcuts_wayland.h"

namespace bx::shell {
namespace {

struct ChoiceCase {
    const char* name;
    WaylandDesktop desktop;
    WaylandShortcutWay way;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, FollowsWhatTheDesktopOffers) { EXPECT_EQ(choose_wayland_shortcuts(GetParam().desktop), GetParam().way); }

INSTANTIATE_TEST_SUITE_P(
    Wayland, Choice,
    ::testing::Values(
        ChoiceCase{"kde_portal", {1, "KDE", false, false}, WaylandShortcutWay::portal},
        ChoiceCase{"gnome_48_portal_first", {1, "GNOME", true, false}, WaylandShortcutWay::portal},
        ChoiceCase{"gnome_43", {std::nullopt, "GNOME", true, false}, WaylandShortcutWay::gnome_keybinding},
        ChoiceCase{"ubuntu_gnome", {std::nullopt, "ubuntu:GNOME", true, false}, WaylandShortcutWay::gnome_keybinding},
        ChoiceCase{"gnome_without_schemas", {std::nullopt, "GNOME", false, false}, WaylandShortcutWay::command},
        ChoiceCase{"schemas_but_not_gnome", {std::nullopt, "XFCE", true, false}, WaylandShortcutWay::command},
        ChoiceCase{"gnome_flashback_is_not_gnome",
                   {std::nullopt, "GNOME-Flashback", true, false},
                   WaylandShortcutWay::command},
        ChoiceCase{"sway_by_its_socket", {std::nullopt, "", true, true}, WaylandShortcutWay::sway_line},
        ChoiceCase{"sway_by_name", {std::nullopt, "sway", false, false}, WaylandShortcutWay::sway_line},
        ChoiceCase{"hyprland_portal", {1, "Hyprland", false, false}, WaylandShortcutWay::portal},
        ChoiceCase{"river", {std::nullopt, "river", false, false}, WaylandShortcutWay::command}),
    [](const ::testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

TEST(CompositorShortcuts, OnSwayTheRouteIsTheLineToAdd) {
    auto service = make_compositor_shortcuts(parse_accelerator, "/usr/local/bin/brevix", Compositor::sway);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::user_binding,
                                                 "bindsym Ctrl+grave exec '/usr/local/bin/brevix' --capture"}));
    ASSERT_TRUE(service->unregister_all());
    ASSERT_TRUE(service->register_shortcut("Super+Shift+KeyS"));
    EXPECT_EQ(service->status().detail, "bindsym Shift+Mod4+s exec '/usr/local/bin/brevix' --capture");
    ASSERT_TRUE(service->register_shortcut("Escape"));
    EXPECT_EQ(service->status().detail, "bindsym Shift+Mod4+s exec '/usr/local/bin/brevix' --capture")
        << "plain Escape is never a line";
}

TEST(CompositorShortcuts, ElsewhereTheRouteIsTheCommandToBind) {
    auto service = make_compositor_shortcuts(parse_accelerator, "/opt/My Brevix/brevix", Compositor::other);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::user_binding, "'/opt/My Brevix/brevix' --capture"}));
}

TEST(CompositorShortcuts, ASwayPathTheConfigurationWouldChangeSaysWhy) {
    auto service = make_compositor_shortcuts(parse_accelerator, "/home/$USER/brevix", Compositor::sway);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::unavailable,
                                                 "the path of the program (/home/$USER/brevix) has characters "
                                                 "that sway's configuration would change"}));
    ASSERT_TRUE(service->unregister_all());
    EXPECT_EQ(service->register_shortcut("Control+IntlYen").error(),
              "the key IntlYen has no name that the desktop's shortcut settings read");
}

}  // namespace
}  // namespace bx::shell
