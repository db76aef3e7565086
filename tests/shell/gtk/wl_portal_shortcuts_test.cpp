// The global shortcut through the GlobalShortcuts portal, played by a fake on a private bus: binding
// with the setting as preferred trigger, presses and releases, re-binding, refusals and their reasons,
// a session the desktop closes, and plain Escape, which is never bound.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/shortcuts_portal.h"
#include "support/fake_app.h"
#include "support/fake_desktop.h"

namespace bx::shell {
namespace {

using testing::FakeApp;
using testing::FakeDesktop;
using testing::spin_until;

class PortalShortcutsTest : public ::testing::Test {
protected:
    // Starts the fake desktop with the given services (an empty list leaves out the portal) and
    // builds the service. Each press or release is recorded as "press " or "release " plus the
    // registered text, and each status report is appended to `told`. The app_id given here is what
    // the fake sees in Register.
    void start(std::vector<std::string> services = {"--portal"}) {
        desktop.emplace(std::move(services));
        ASSERT_TRUE(desktop->ready());
        service = make_portal_shortcuts(
            app,
            [this](App&, const std::string& text, ShortcutState state) {
                events.push_back((state == ShortcutState::pressed ? "press " : "release ") + text);
            },
            parse_accelerator, [this](const ShortcutStatus& status) { told.push_back(status); },
            {.app_id = "com.brevix.desktop"});
    }
    // Waiting on the route alone would pass at once for `unavailable`, since that is the route
    // before the desktop answers. Requiring at least one report means an answer has actually
    // arrived.
    bool settles_on(ShortcutRoute route) {
        return spin_until([&] { return service->status().route == route && !told.empty(); });
    }
    // Sends the fake's Activate signal with a shortcut id and a pressed flag, packed as "(sb)".
    void activate(const char* id, bool pressed) { desktop->tell("Activate", g_variant_new("(sb)", id, pressed)); }
    // Deals with every signal the fake sent so far: they come before the answer to a later call, since
    // the bus keeps the fake's messages in order, and wait in the main context by then.
    void sync() {
        (void)desktop->calls();
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    FakeApp app;
    // Optional so that `start` can build it with each test's own list of services.
    std::optional<FakeDesktop> desktop;
    std::unique_ptr<DesktopShortcuts> service;
    // Holds the setting's own text, such as "press Control+Backquote", never the desktop's
    // trigger.
    std::vector<std::string> events;
    std::vector<ShortcutStatus> told;
};

// Nothing is reported until the desktop answers the bind. The preferred trigger "CTRL+grave" is
// derived from "Control+Backquote", and the reported detail is whatever description the desktop
// sends back.
TEST_F(PortalShortcutsTest, BindsTheSettingAsPreferredTriggerAndReportsPressAndReleaseOnce) {
    start();
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service->status().route, ShortcutRoute::unavailable) << "until the desktop answers";
    EXPECT_TRUE(told.empty());
    ASSERT_TRUE(settles_on(ShortcutRoute::grabbed));
    EXPECT_EQ(service->status().detail, "Press CTRL+grave") << "the desktop's own description";
    EXPECT_EQ(told, (std::vector<ShortcutStatus>{{ShortcutRoute::grabbed, "Press CTRL+grave"}}));

    EXPECT_EQ(desktop->calls_of("Register").at(0)["app_id"], "com.brevix.desktop");
    auto bound = desktop->calls_of("BindShortcuts");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0]["shortcuts"],
              Json::parse(R"([["capture", {"description": "Capture Region", "preferred_trigger": "CTRL+grave"}]])"));
    const std::string token = desktop->calls_of("CreateSession").at(0)["options"]["session_handle_token"];
    // The session handle is the fake's object path, ending in "/" plus the token the service
    // chose.
    EXPECT_TRUE(bound[0]["session"].get<std::string>().ends_with("/" + token)) << "bound in the session it made";

    // The second press while held is not reported again, the id "other" is ignored, and the second
    // release is dropped. Exactly two events must remain.
    activate("capture", true);
    activate("capture", true);  // held down
    activate("other", true);
    activate("capture", false);
    activate("capture", false);
    ASSERT_TRUE(spin_until([&] { return events.size() >= 2; }));
    // After two events have arrived, any stray later event would already be queued, so `sync` lets
    // it show before the comparison.
    sync();
    EXPECT_EQ(events, (std::vector<std::string>{"press Control+Backquote", "release Control+Backquote"}));
}

// Re-binding closes the first session and binds in a new one, but Register happens only once. The
// new detail "Press SHIFT+ALT+s" shows the second bind took effect.
TEST_F(PortalShortcutsTest, ANewSettingIsBoundInAFreshSession) {
    start();
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(settles_on(ShortcutRoute::grabbed));
    ASSERT_TRUE(service->unregister_all());
    ASSERT_TRUE(service->register_shortcut("Alt+Shift+KeyS"));
    ASSERT_TRUE(spin_until([&] { return desktop->calls_of("BindShortcuts").size() == 2; }));
    ASSERT_TRUE(spin_until([&] { return service->status().detail == "Press SHIFT+ALT+s"; }));

    auto sessions = desktop->calls_of("CreateSession");
    ASSERT_EQ(sessions.size(), 2u);
    auto closed = desktop->calls_of("Close");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["session"], desktop->calls_of("BindShortcuts").at(0)["session"]);
    EXPECT_EQ(desktop->calls_of("Register").size(), 1u) << "registered with the host once";

    // The desktop still calls it "capture", but the event now carries the new setting's text.
    activate("capture", true);
    ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
    EXPECT_EQ(events, std::vector<std::string>{"press Alt+Shift+KeyS"});
}

// `answer` is the portal response code, and an empty `error_name` means the bind fails with no
// D-Bus error. `detail` is the text the status must then carry.
struct Refusal {
    const char* name;
    guint32 answer;
    const char* error_name;
    const char* detail;
};

class PortalRefusal : public PortalShortcutsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PortalRefusal, IsUnavailableWithThePortalsReasonAndTold) {
    start();
    const auto& r = GetParam();
    desktop->tell("SetBindAnswer", g_variant_new("(u)", r.answer));
    // `*r.error_name` is false only for the empty string, so the error is armed only in the
    // "error" case.
    if (*r.error_name) desktop->tell("SetBindError", g_variant_new("(ss)", r.error_name, "not for this program"));
    // Registering succeeds at once; the refusal only arrives later as a status.
    ASSERT_TRUE(service->register_shortcut("Control+Backquote")) << "the answer comes later";
    ASSERT_TRUE(spin_until([&] { return !told.empty(); }));
    EXPECT_EQ(told, (std::vector<ShortcutStatus>{{ShortcutRoute::unavailable, r.detail}}));
    EXPECT_EQ(service->status(), told.back());
    // A refused binding must not turn a later activation into an event.
    activate("capture", true);
    sync();
    EXPECT_TRUE(events.empty());
}

// Response 1 reads as declined, and 2 as refused with its code. A D-Bus error is reported with its
// message after a fixed prefix.
INSTANTIATE_TEST_SUITE_P(
    Wayland, PortalRefusal,
    ::testing::Values(Refusal{"declined", 1, "", "the shortcut was declined on the desktop"},
                      Refusal{"refused", 2, "", "the desktop refused the shortcut (portal response 2)"},
                      Refusal{"error", 0, "org.freedesktop.portal.Error.NotAllowed",
                              "the desktop's global shortcut portal failed: not for this program"}),
    [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

// With no portal on the bus, the version probe gives nullopt. The status detail must begin with
// the failure prefix, which `rfind(..., 0) == 0` checks.
TEST_F(PortalShortcutsTest, WithoutAPortalTheShortcutIsUnavailableAndSaysWhy) {
    start({});
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_EQ(portal_shortcuts_version(bus), std::nullopt);
    g_object_unref(bus);
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(settles_on(ShortcutRoute::unavailable));
    EXPECT_EQ(told.back().detail.rfind("the desktop's global shortcut portal failed: ", 0), 0u) << told.back().detail;
}

TEST_F(PortalShortcutsTest, TheInterfacesVersionIsRead) {
    start();
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_EQ(portal_shortcuts_version(bus), 1u);
    g_object_unref(bus);
}

// Closing the session from the desktop side must produce a second report, going from grabbed to
// unavailable.
TEST_F(PortalShortcutsTest, ASessionTheDesktopClosesIsTold) {
    start();
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(settles_on(ShortcutRoute::grabbed));
    desktop->tell("CloseSessions");
    ASSERT_TRUE(spin_until([&] { return told.size() == 2; }));
    EXPECT_EQ(told.back(),
              (ShortcutStatus{ShortcutRoute::unavailable, "the desktop closed Brevix's shortcut session"}));
}

// Plain Escape is kept locally: it is registered only once and is never sent in BindShortcuts.
// Dropping it leaves the capture binding in place and closes no session.
TEST_F(PortalShortcutsTest, PlainEscapeIsRegisteredHereOnlyAndNeverBound) {
    start();
    ASSERT_TRUE(service->register_shortcut("Escape"));
    EXPECT_TRUE(service->is_registered("Escape"));
    EXPECT_FALSE(service->register_shortcut("Escape")) << "once";
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(settles_on(ShortcutRoute::grabbed));
    EXPECT_EQ(desktop->calls_of("BindShortcuts").size(), 1u);
    for (auto& call : desktop->calls_of("BindShortcuts"))
        EXPECT_EQ(call["shortcuts"].size(), 1u) << "only the capture shortcut reaches the desktop";
    ASSERT_TRUE(service->unregister_shortcut("Escape"));
    EXPECT_FALSE(service->is_registered("Escape"));
    EXPECT_TRUE(service->is_registered("Control+Backquote"));
    EXPECT_TRUE(desktop->calls_of("Close").empty());
}

// Only one shortcut can go to the desktop. "ctrl+backquote" is caught as the same shortcut despite
// its different spelling, and a key with no name the desktop reads is refused and not kept.
TEST_F(PortalShortcutsTest, OneDesktopShortcutAtATime) {
    start();
    ASSERT_TRUE(service->register_shortcut("Control+Backquote"));
    auto second = service->register_shortcut("Alt+KeyQ");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the desktop keeps one shortcut of Brevix's, and Control+Backquote is registered");
    auto again = service->register_shortcut("ctrl+backquote");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "the shortcut ctrl+backquote is already registered");
    ASSERT_TRUE(service->unregister_all());
    EXPECT_EQ(service->register_shortcut("Control+IntlYen").error(),
              "the key IntlYen has no name that the desktop's shortcut settings read");
    EXPECT_FALSE(service->is_registered("Control+IntlYen"));
}

}  // namespace
}  // namespace bx::shell
