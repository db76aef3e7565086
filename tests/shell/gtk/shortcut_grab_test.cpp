// Real grabs on Xvfb: a key press reaches the handler once on the main thread, with CapsLock on too;
// a held key's auto-repeat is dropped; a combination another client holds is refused with a clear text.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/x11/shortcuts_x11.h"
#include "support/fake_app.h"

namespace bx::testing {
namespace {

struct Event {
    std::string text;
    ShortcutState state;
    bool on_main;
};

class X11Grab : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display"; }

    void SetUp() override {
        main_thread_ = std::this_thread::get_id();
        service_ = make_x11_shortcuts(app_, main_, [this](App&, const std::string& text, ShortcutState state) {
            events_.push_back({text, state, std::this_thread::get_id() == main_thread_});
        });
    }
    void TearDown() override {
        (void)service_->unregister_all();
        service_.reset();
        pump_until([] { return false; }, std::chrono::milliseconds(50));
    }

    // Runs the GTK loop until the condition holds or the deadline passes.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        return done();
    }

    static void xdotool(const std::string& args) {
        std::string cmd = "xdotool " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    int count(const std::string& text, ShortcutState state) const {
        int n = 0;
        for (const auto& e : events_) n += e.text == text && e.state == state;
        return n;
    }

    FakeApp app_;
    MainThread main_;  // this, the test's thread
    std::unique_ptr<ShortcutService> service_;
    std::vector<Event> events_;
    std::thread::id main_thread_;
};

TEST_F(X11Grab, PressAndReleaseReachTheHandlerOnTheMainThread) {
    ASSERT_TRUE(service_->register_shortcut("Control+Backquote"));
    EXPECT_TRUE(service_->is_registered("Control+Backquote"));
    xdotool("key ctrl+grave");
    ASSERT_TRUE(pump_until([&] { return count("Control+Backquote", ShortcutState::released) == 1; }));
    EXPECT_EQ(count("Control+Backquote", ShortcutState::pressed), 1);
    for (const auto& e : events_) EXPECT_TRUE(e.on_main);
}

TEST_F(X11Grab, WorksWithCapsLockAndNumLockOn) {
    ASSERT_TRUE(service_->register_shortcut("Control+Shift+KeyS"));
    xdotool("key Caps_Lock Num_Lock");
    xdotool("key ctrl+shift+s");
    bool seen = pump_until([&] { return count("Control+Shift+KeyS", ShortcutState::pressed) == 1; });
    xdotool("key Caps_Lock Num_Lock");
    EXPECT_TRUE(seen);
}

TEST_F(X11Grab, AutoRepeatOfAHeldKeyIsDropped) {
    ASSERT_TRUE(service_->register_shortcut("F9"));
    // A second press without a release is what the server sends while a key is held.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode code = XKeysymToKeycode(other, XStringToKeysym("F9"));
    XTestFakeKeyEvent(other, code, True, CurrentTime);
    XSync(other, False);
    // Held past the server's repeat delay (660 ms by default), so it repeats.
    pump_until([] { return false; }, std::chrono::milliseconds(1500));
    XTestFakeKeyEvent(other, code, False, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    ASSERT_TRUE(pump_until([&] { return count("F9", ShortcutState::released) == 1; }));
    EXPECT_EQ(count("F9", ShortcutState::pressed), 1);
}

TEST_F(X11Grab, OtherModifiersDoNotTrigger) {
    ASSERT_TRUE(service_->register_shortcut("Control+KeyK"));
    ASSERT_TRUE(service_->register_shortcut("F8"));
    xdotool("key alt+k");
    xdotool("key F8");  // a barrier: once it arrives, the earlier key has been handled too
    ASSERT_TRUE(pump_until([&] { return count("F8", ShortcutState::pressed) == 1; }));
    EXPECT_EQ(count("Control+KeyK", ShortcutState::pressed), 0);
}

TEST_F(X11Grab, UnregisteredShortcutsStaySilent) {
    ASSERT_TRUE(service_->register_shortcut("Control+KeyJ"));
    ASSERT_TRUE(service_->unregister_shortcut("Control+KeyJ"));
    EXPECT_FALSE(service_->is_registered("Control+KeyJ"));
    ASSERT_TRUE(service_->register_shortcut("F7"));
    xdotool("key ctrl+j");
    xdotool("key F7");
    ASSERT_TRUE(pump_until([&] { return count("F7", ShortcutState::pressed) == 1; }));
    EXPECT_EQ(count("Control+KeyJ", ShortcutState::pressed), 0);
}

TEST_F(X11Grab, ACombinationHeldByAnotherClientIsRefused) {
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode code = XKeysymToKeycode(other, XStringToKeysym("grave"));
    XGrabKey(other, code, ControlMask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto st = service_->register_shortcut("Control+Backquote");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the shortcut Control+Backquote is already in use by another program");
    EXPECT_FALSE(service_->is_registered("Control+Backquote"));
    auto refused = service_->status("Control+Backquote");
    EXPECT_EQ(refused.route, ShortcutRoute::unavailable);
    EXPECT_EQ(refused.detail, st.error());

    XCloseDisplay(other);
    // Once the other client is gone the grab succeeds, so nothing of the failed attempt was left behind.
    EXPECT_TRUE(service_->register_shortcut("Control+Backquote"));
    auto grabbed = service_->status("ctrl+backquote");  // the same combination, written otherwise
    EXPECT_EQ(grabbed.route, ShortcutRoute::grabbed);
    EXPECT_EQ(grabbed.detail, "");
}

TEST_F(X11Grab, TheStatusOfAShortcutNotGrabbedSaysWhy) {
    ASSERT_TRUE(service_->register_shortcut("Control+Backquote"));
    ASSERT_TRUE(service_->unregister_shortcut("Control+Backquote"));
    auto gone = service_->status("Control+Backquote");
    EXPECT_EQ(gone.route, ShortcutRoute::unavailable);
    EXPECT_EQ(gone.detail, "the shortcut Control+Backquote is not registered");
    auto invalid = service_->status("Control+Nope");
    EXPECT_EQ(invalid.route, ShortcutRoute::unavailable);
    EXPECT_EQ(invalid.detail, "invalid shortcut: unknown key \"Nope\"");
}

TEST_F(X11Grab, RegisteringTheSameShortcutTwiceIsRefused) {
    ASSERT_TRUE(service_->register_shortcut("Control+KeyL"));
    auto st = service_->register_shortcut("ctrl+keyl");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the shortcut ctrl+keyl is already registered");
}

}  // namespace
}  // namespace bx::testing
