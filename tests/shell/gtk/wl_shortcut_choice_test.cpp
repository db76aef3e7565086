// Which Wayland shortcut service a desktop gets, what the service for desktops that bind keys only in
// their own configuration tells the user to add, and the keybinding taking over from a refusing portal.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/shortcuts_compositor.h"
#include "shell/gtk/wayland/shortcuts_wayland.h"
#include "support/main_loop_wait.h"

namespace bx::shell {
namespace {

// Each case names itself through the lambda at the end of the suite, gives the desktop as seen and
// the shortcut way expected. In the cases below, a set first field gives the portal whatever the
// name; with it unset, the name and the two flags decide.
struct ChoiceCase {
    const char* name;
    WaylandDesktop desktop;
    WaylandShortcutWay way;
};

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

// Runs once per case below and compares choose_wayland_shortcuts on the case's desktop with the
// way it expects.
TEST_P(Choice, FollowsWhatTheDesktopOffers) { EXPECT_EQ(choose_wayland_shortcuts(GetParam().desktop), GetParam().way); }

// With no portal, "ubuntu:GNOME" counts as GNOME but "GNOME-Flashback" does not, so matching any
// text that contains GNOME would fail a case. GNOME without its third field set falls back to the
// command. Sway is recognised either by an empty name with the fourth field set or by the name
// "sway".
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

// Registering succeeds even though nothing is grabbed: the status gives the route as a user
// binding and the detail as the bindsym line. Control becomes Ctrl and Backquote becomes grave;
// the path is single-quoted and the flag is not.
TEST(CompositorShortcuts, OnSwayTheRouteIsTheLineToAdd) {
    auto service = make_compositor_shortcuts(parse_accelerator, {"/usr/local/bin/brevix", "--capture"}, Compositor::sway);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::user_binding,
                                                 "bindsym Ctrl+grave exec '/usr/local/bin/brevix' --capture"}));
    ASSERT_TRUE(service->unregister_all());
    // After unregister_all, the line reflects only the new shortcut, with Shift written before
    // Mod4 although Super came first in the text.
    ASSERT_TRUE(service->register_shortcut("Super+Shift+KeyS"));
    EXPECT_EQ(service->status().detail, "bindsym Shift+Mod4+s exec '/usr/local/bin/brevix' --capture");
    // Escape is accepted, yet the detail keeps the previous shortcut's line.
    ASSERT_TRUE(service->register_shortcut("Escape"));
    EXPECT_EQ(service->status().detail, "bindsym Shift+Mod4+s exec '/usr/local/bin/brevix' --capture")
        << "plain Escape is never a line";
}

// With any compositor other than sway, the detail is only the quoted command. The space inside the
// path stays within the quotes.
TEST(CompositorShortcuts, ElsewhereTheRouteIsTheCommandToBind) {
    auto service = make_compositor_shortcuts(parse_accelerator, {"/opt/My Brevix/brevix", "--capture"}, Compositor::other);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::user_binding, "'/opt/My Brevix/brevix' --capture"}));
}

// A "$" in the path leaves registration successful, but the route becomes unavailable and the
// detail says why.
TEST(CompositorShortcuts, ASwayPathTheConfigurationWouldChangeSaysWhy) {
    auto service = make_compositor_shortcuts(parse_accelerator, {"/home/$USER/brevix", "--capture"}, Compositor::sway);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), (ShortcutStatus{ShortcutRoute::unavailable,
                                                 "the path of the program (/home/$USER/brevix) has characters "
                                                 "that sway's configuration would change"}));
    ASSERT_TRUE(service->unregister_all());
    // A key with no US name is refused when it is registered, which is unlike the unusable path
    // above.
    EXPECT_EQ(service->register_shortcut("Control+IntlYen").error(),
              "the key IntlYen has no name that the desktop's shortcut settings read");
}

// A desktop's service that records what it is asked and answers as the test says.
struct FakeDesktopService final : ShortcutService {
    // log_ points into the fixture's vector, which outlives the service. name_ prefixes every
    // entry so one log shows the order of calls across both services.
    FakeDesktopService(ShortcutStatus on_register, bool refuse, ShortcutStatusListener heard,
                       std::vector<std::string>* log, std::string name)
        : on_register_(std::move(on_register)),
          refuse_(refuse),
          heard_(std::move(heard)),
          log_(log),
          name_(std::move(name)) {}
    Result<Accelerator> parse(const std::string& text) override { return parse_accelerator(text); }
    // The attempt is logged before the refusal check, so a refused registration still appears in
    // the log. On success the status becomes the one chosen at construction.
    Status register_shortcut(const std::string& text) override {
        log_->push_back(name_ + " register " + text);
        if (refuse_) return fail(name_ + " refused");
        registered_ = text;
        status_ = on_register_;
        return {};
    }
    // Clears only an exact match; any other text leaves the registration as it was.
    Status unregister_shortcut(const std::string& text) override {
        log_->push_back(name_ + " unregister " + text);
        if (registered_ == text) registered_.clear();
        return {};
    }
    Status unregister_all() override {
        log_->push_back(name_ + " unregister all");
        registered_.clear();
        return {};
    }
    bool is_registered(const std::string& text) override { return registered_ == text; }
    ShortcutStatus status() override { return status_; }
    // Stands in for a later reply from the desktop. It updates the status first, then calls the
    // listener that portal_then_keybinding handed to the factory.
    void answer(const ShortcutStatus& status) {
        status_ = status;
        heard_(status);
    }

    // status_ is default-constructed until the first successful registration or answer.
    ShortcutStatus on_register_, status_;
    bool refuse_;
    ShortcutStatusListener heard_;
    std::vector<std::string>* log_;
    std::string name_, registered_;
};

// portal and keybinding stay null until their factory runs, so a null keybinding shows that no
// handover has happened yet. told records every status that reaches the caller's listener.
struct PortalThenKeybindingTest : ::testing::Test {
    const ShortcutStatus granted{ShortcutRoute::grabbed, "the desktop's portal"};
    const ShortcutStatus bound{ShortcutRoute::desktop_binding, "GNOME's keybinding"};
    const ShortcutStatus waiting{ShortcutRoute::unavailable, "waiting for the desktop"};
    std::vector<std::string> log;
    std::vector<ShortcutStatus> told;
    FakeDesktopService* portal = nullptr;
    FakeDesktopService* keybinding = nullptr;

    // The portal answers "waiting" on registration, or refuses every registration. The keybinding
    // always reports bound.
    std::unique_ptr<ShortcutService> make(bool portal_refuses_at_once) {
        return portal_then_keybinding(
            [&, portal_refuses_at_once](ShortcutStatusListener heard) {
                auto s = std::make_unique<FakeDesktopService>(waiting, portal_refuses_at_once, std::move(heard), &log,
                                                              "portal");
                portal = s.get();
                return s;
            },
            [&](ShortcutStatusListener heard) {
                auto s = std::make_unique<FakeDesktopService>(bound, false, std::move(heard), &log, "keybinding");
                keybinding = s.get();
                return s;
            },
            [&](const ShortcutStatus& status) { told.push_back(status); });
    }
};

// A granting answer reaches the caller exactly once, and the keybinding factory is never called.
TEST_F(PortalThenKeybindingTest, APortalThatGrantsStaysAndItsAnswerIsPassedOn) {
    auto service = make(false);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    portal->answer(granted);
    EXPECT_EQ(told, std::vector<ShortcutStatus>{granted});
    EXPECT_EQ(service->status(), granted);
    EXPECT_EQ(keybinding, nullptr);
}

// Escape is registered as well, but only Control+Backquote is moved across. The log shows the
// portal cleared with unregister all before the keybinding registers.
TEST_F(PortalThenKeybindingTest, ARefusalLaterHandsTheShortcutToTheKeybindingFromTheMainLoop) {
    auto service = make(false);
    ASSERT_TRUE(service->register_shortcut("Escape"));  // a capture's Escape is not the program's shortcut
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    portal->answer({ShortcutRoute::unavailable, "the desktop refused"});
    // Not inside the portal's own answer.
    EXPECT_EQ(keybinding, nullptr);
    // The handover happens only once the main loop runs, and pump_until drives it. told then holds
    // only the keybinding's status, so the refusal itself is not passed on.
    ASSERT_TRUE(testing::pump_until([&] { return keybinding != nullptr; }, {.deadline = std::chrono::seconds(10)}));
    EXPECT_EQ(log, (std::vector<std::string>{"portal register Escape", "portal register Control+Backquote",
                                             "portal unregister all", "keybinding register Control+Backquote"}));
    EXPECT_EQ(told, std::vector<ShortcutStatus>{bound});
    EXPECT_EQ(service->status(), bound);
    EXPECT_TRUE(service->is_registered("Control+Backquote"));
}

// When the portal refuses synchronously, the register call itself returns with the keybinding in
// place. The caller learns the status from the return value, not from the listener.
TEST_F(PortalThenKeybindingTest, ARefusalAtOnceHandsOverAtOnce) {
    auto service = make(true);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status(), bound);
    EXPECT_TRUE(told.empty());  // the caller has the answer
}

// With nothing registered, a refusal creates no keybinding within 200 ms. The refusal is still
// passed on once.
TEST_F(PortalThenKeybindingTest, ARefusalWithNoShortcutWantedChangesNothing) {
    auto service = make(false);
    portal->answer({ShortcutRoute::unavailable, "the desktop closed the session"});
    EXPECT_FALSE(
        testing::pump_until([&] { return keybinding != nullptr; }, {.deadline = std::chrono::milliseconds(200)}));
    EXPECT_EQ(told.size(), 1u);
}

}  // namespace
}  // namespace bx::shell
