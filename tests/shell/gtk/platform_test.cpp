// The display platform is chosen from the session once; the hand-off to the main thread runs tasks there
// in order, answers waiters with the task's result, and never leaves one hanging once the loop has ended.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shell/gtk/display_platform.h"
#include "shell/gtk/main_thread.h"
#include "support/main_loop_wait.h"

namespace bx::shell {
namespace {

using bx::testing::pump_until;

// Each case gives a session environment and the platform expected, or nullopt when the override
// has to be refused.
TEST(ChooseDisplayPlatform, FromTheSessionWithTheOverrideFirst) {
    struct Case {
        const char* name;
        SessionEnv env;  // BREVIX_PLATFORM, WAYLAND_DISPLAY, XDG_SESSION_TYPE, DISPLAY
        std::optional<PlatformKind> kind;
    };
    // As the cases show, a valid override wins outright. Otherwise a Wayland socket, or a wayland
    // session type with no X display, picks Wayland, and everything else falls back to X11. The
    // override is matched case-sensitively, so "X11" is refused.
    const Case cases[] = {
        {"x11 session", {"", "", "x11", ":0"}, PlatformKind::x11},
        {"bare X server", {"", "", "", ":1"}, PlatformKind::x11},
        {"wayland session", {"", "wayland-0", "wayland", ":0"}, PlatformKind::wayland},
        {"compositor without a session type", {"", "wayland-1", "", ""}, PlatformKind::wayland},
        {"wayland session on the default socket", {"", "", "wayland", ""}, PlatformKind::wayland},
        {"wayland session type with an X display only", {"", "", "wayland", ":0"}, PlatformKind::x11},
        {"tty", {"", "", "tty", ""}, PlatformKind::x11},
        {"nothing at all", {"", "", "", ""}, PlatformKind::x11},
        {"override x11 in a wayland session", {"x11", "wayland-0", "wayland", ":0"}, PlatformKind::x11},
        {"override wayland under X", {"wayland", "", "x11", ":0"}, PlatformKind::wayland},
        {"override naming neither", {"mir", "", "x11", ":0"}, std::nullopt},
        {"override in another case", {"X11", "", "x11", ":0"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto chosen = choose_display_platform(c.env);
        // Checks first that refusal happens exactly when no kind is expected, so the dereference
        // below only runs on a chosen platform.
        ASSERT_EQ(chosen.ok(), c.kind.has_value()) << c.name;
        if (chosen) {
            EXPECT_EQ(*chosen, *c.kind) << c.name;
        }
    }
    auto refused = choose_display_platform({"mir", "", "", ""});
    ASSERT_FALSE(refused);
    // The refusal message quotes the rejected value and names the two accepted ones.
    EXPECT_EQ(refused.error(), "BREVIX_PLATFORM must be \"x11\" or \"wayland\", not \"mir\"");
}

// Each kind builds with an application id, and the backend reports back the kind it was made for.
TEST(MakeDisplayPlatform, EachSessionKindGetsItsOwnBackend) {
    for (auto kind : {PlatformKind::x11, PlatformKind::wayland}) {
        auto platform = make_display_platform(kind, "com.brevix");
        ASSERT_TRUE(platform) << platform_name(kind);
        EXPECT_EQ((*platform)->kind(), kind);
    }
}

TEST(MainThread, CallsRunAtOnceThereAndInOrderFromOtherThreads) {
    MainThread main;
    std::vector<int> order;
    // Called on the main thread itself, call runs the task synchronously and returns its result
    // directly.
    Result<int> here = main.call([&]() -> Result<int> {
        order.push_back(0);
        return 7;
    });
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, 7);
    EXPECT_EQ(order, std::vector<int>{0}) << "ran before call returned";

    std::atomic<int> answered{0};
    // Pre-filled with failures, so any call that never stores its answer shows up in the check
    // below.
    std::vector<Result<int>> results(3, fail("unset"));
    // From another thread each call blocks until the main loop runs the task. The main thread
    // therefore has to pump the loop, or the worker would never finish.
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            results[i - 1] = main.call([&, i]() -> Result<int> {
                order.push_back(i);
                return i * 10;
            });
            ++answered;
        }
    });
    EXPECT_TRUE(pump_until([&] { return answered == 3; }));
    worker.join();
    // order is only written by tasks running on the main thread. Tasks 1 to 3 come after 0, in the
    // order the worker called them.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(*results[i], (i + 1) * 10);

    std::vector<int> posted;
    ASSERT_TRUE(main.post([&] { posted.push_back(1); }));
    // run on the main thread executes at once, so its 0 goes in ahead of the already queued 1.
    ASSERT_TRUE(main.run([&] { posted.push_back(0); }));  // on the main thread: at once, ahead of the queue
    EXPECT_TRUE(pump_until([&] { return posted.size() == 2; }));
    EXPECT_EQ(posted, (std::vector<int>{0, 1}));
}

TEST(MainThread, TheEndDropsQueuedTasksAndAnswersEveryWaiter) {
    MainThread main;
    auto kept = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(main.post([kept, &ran] { ran = true; }));
    // The queued task holds the second reference to kept. The count falling back to 1 later shows
    // the task was destroyed without running.
    EXPECT_EQ(kept.use_count(), 2);
    // A waiter whose task was queued, or who comes after the end: answered either way, never left hanging.
    Status status;
    // The worker may reach call before or after end; either way it must get the ended error rather
    // than block forever.
    std::thread worker([&] { status = main.call([]() -> Status { return {}; }); });
    main.end();
    worker.join();
    EXPECT_FALSE(ran);
    EXPECT_EQ(kept.use_count(), 1) << "the queued task is dropped";
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "the event loop has ended");
    // Once ended, both post and run refuse new tasks.
    EXPECT_FALSE(main.post([] {}));
    EXPECT_FALSE(main.run([] {}));
    // Drains any pending GLib sources, which must still not run the dropped task.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }  // the idle source finds nothing left to run
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace bx::shell
