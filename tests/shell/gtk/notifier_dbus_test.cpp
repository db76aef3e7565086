// Notifications through the freedesktop notification service, played by a fake on a private bus: what
// the service receives, a click coming back, and no service at all.
#include <gtest/gtest.h>

#include <optional>

#include "shell/gtk/notifier_dbus.h"
#include "support/fake_desktop.h"

namespace bx::shell {
namespace {

using testing::FakeDesktop;
using testing::spin_until;

struct Outcome {
    std::optional<Status> done;
    int clicks = 0;
};

class NotifierTest : public ::testing::Test {
protected:
    // Sends one notification through a fresh notifier to a fake desktop offering `services`, and waits
    // for how it went.
    void notify_once(std::vector<std::string> services, bool clickable) {
        desktop.emplace(std::move(services));
        ASSERT_TRUE(desktop->ready());
        notifier = make_dbus_notifier("Brevix", "com.brevix.desktop");
        send(*notifier, outcome, clickable);
        ASSERT_TRUE(spin_until([&] { return outcome.done.has_value(); }));
    }
    static void send(Notifier& to, Outcome& into, bool clickable) {
        std::function<void()> click;
        if (clickable) click = [&into] { ++into.clicks; };
        to.notify("Capture shortcut not active", "Brevix could not set up <Ctrl+`> & more.", click,
                  [&into](Status st) { into.done = st; });
    }
    guint32 sent_id() { return desktop->calls_of("Notify").at(0)["id"].get<guint32>(); }

    std::optional<FakeDesktop> desktop;
    std::unique_ptr<Notifier> notifier;
    Outcome outcome;
};

TEST_F(NotifierTest, TheServiceGetsTheTextAsPlainTextWithTheDesktopEntryAndAClickAction) {
    notify_once({"--notifications"}, true);
    EXPECT_TRUE(*outcome.done) << outcome.done->error();
    auto sent = desktop->calls_of("Notify");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["app_name"], "Brevix");
    EXPECT_EQ(sent[0]["summary"], "Capture shortcut not active");
    EXPECT_EQ(sent[0]["body"], "Brevix could not set up &lt;Ctrl+`&gt; &amp; more.") << "servers may read markup";
    EXPECT_EQ(sent[0]["hints"]["desktop-entry"], "com.brevix.desktop");
    EXPECT_EQ(sent[0]["actions"], Json::parse(R"(["default", "Open settings"])"));

    // A click on another program's notification is not ours to take.
    desktop->tell("InvokeAction", g_variant_new("(us)", 99u, "default"));
    desktop->tell("InvokeAction", g_variant_new("(us)", sent_id(), "default"));
    ASSERT_TRUE(spin_until([&] { return outcome.clicks > 0; }));
    EXPECT_EQ(outcome.clicks, 1);
}

TEST_F(NotifierTest, WithoutAClickHandlerOffersNoAction) {
    notify_once({"--notifications"}, false);
    EXPECT_EQ(desktop->calls_of("Notify").at(0)["actions"], Json::array());
}

TEST_F(NotifierTest, WithoutAServiceSaysSo) {
    notify_once({}, true);  // the bus, but nobody who shows notifications
    ASSERT_FALSE(*outcome.done);
    EXPECT_EQ(outcome.done->error().rfind("no notification service: ", 0), 0u) << outcome.done->error();
}

TEST_F(NotifierTest, ANotifierThatHasGoneTakesNoClick) {
    notify_once({"--notifications"}, true);
    notifier.reset();
    desktop->tell("InvokeAction", g_variant_new("(us)", sent_id(), "default"));
    // The bus keeps the fake's messages in order: once a later answer is in, the click has been dealt with.
    auto later = make_dbus_notifier("Brevix", "com.brevix.desktop");
    Outcome second;
    send(*later, second, false);
    ASSERT_TRUE(spin_until([&] { return second.done.has_value(); }));
    EXPECT_EQ(outcome.clicks, 0);
}

}  // namespace
}  // namespace bx::shell
