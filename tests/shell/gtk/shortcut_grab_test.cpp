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
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/main_thread.h"
#include "shell/gtk/x11/shortcuts_x11.h"
#include "support/fake_app.h"
#include "support/main_loop_wait.h"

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
        pump_for(std::chrono::milliseconds(50));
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
    pump_for(std::chrono::milliseconds(1500));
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
    EXPECT_EQ(service_->status(), (ShortcutStatus{ShortcutRoute::unavailable, st.error()}));

    XCloseDisplay(other);
    // Once the other client is gone the grab succeeds, so nothing of the failed attempt was left behind.
    EXPECT_TRUE(service_->register_shortcut("Control+Backquote"));
    EXPECT_EQ(service_->status(), (ShortcutStatus{ShortcutRoute::grabbed, ""}));
}

// The status speaks of the program's shortcut: a capture's plain Escape, taken and let go while the
// overlay shows, and a second registration of the same combination leave it alone; letting it go ends it.
TEST_F(X11Grab, TheStatusFollowsTheProgramsShortcut) {
    const ShortcutStatus none{ShortcutRoute::unavailable, "no shortcut is set"};
    EXPECT_EQ(service_->status(), none);
    ASSERT_TRUE(service_->register_shortcut("Control+Backquote"));
    const ShortcutStatus grabbed{ShortcutRoute::grabbed, ""};
    EXPECT_EQ(service_->status(), grabbed);
    EXPECT_FALSE(service_->register_shortcut("ctrl+backquote"));
    EXPECT_EQ(service_->status(), grabbed);
    ASSERT_TRUE(service_->register_shortcut("Escape"));
    ASSERT_TRUE(service_->unregister_shortcut("Escape"));
    EXPECT_EQ(service_->status(), grabbed);
    ASSERT_TRUE(service_->unregister_shortcut("Control+Backquote"));
    EXPECT_EQ(service_->status(), none);
    ASSERT_TRUE(service_->register_shortcut("F7"));
    ASSERT_TRUE(service_->unregister_all());
    EXPECT_EQ(service_->status(), none);
}

TEST_F(X11Grab, RegisteringTheSameShortcutTwiceIsRefused) {
    ASSERT_TRUE(service_->register_shortcut("Control+KeyL"));
    auto st = service_->register_shortcut("ctrl+keyl");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "the shortcut ctrl+keyl is already registered");
}

}  // namespace
}  // namespace bx::testing
