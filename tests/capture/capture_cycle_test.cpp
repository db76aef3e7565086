// The capture cycle, the grab body and the overlays, driven through the fake application.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "app/app_state.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "support/fake_app.h"

namespace bx {
namespace {

// Builds window options with only the label set; the tests use it to create windows under fixed
// labels such as settings, editor-1 or overlay labels that do not parse.
shell::WindowOptions labelled(const char* label) {
    shell::WindowOptions o;
    o.label = label;
    return o;
}

using testing::FakeApp;
using testing::FakeWindow;

// What the desktop answers a grab with: every monitor's pixels (each byte its id), or a failure.
struct GrabPlan {
    // Each listed monitor becomes one image whose every byte equals its id cast to a byte, so the
    // image stored for monitor 7 is all 7s.
    std::vector<shell::MonitorInfo> monitors;
    // When non-empty, shot() returns this text as a failure instead of any image.
    std::string failure;
    // Copied into the shot's focus token; the focus tests set it to check whether focus is handed
    // back after the capture.
    shell::FocusToken focused;

    // Builds a width × height × 4 RGBA buffer per monitor. For example, mon(7, 0, 0, 4, 3) gives
    // 48 bytes, each 7. A monitor of width or height 0 yields an empty buffer, which the capture
    // tests expect to be skipped.
    Result<shell::DesktopShot> shot() const {
        if (!failure.empty()) return fail(failure);
        shell::DesktopShot shot;
        shot.focus = focused;
        for (const auto& m : monitors) {
            // MonitorInfo holds sizes as doubles; the conversion truncates any fraction.
            auto w = std::uint32_t(m.width), h = std::uint32_t(m.height);
            // The product is formed in size_t so large monitors do not wrap a 32-bit
            // multiplication.
            auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, std::uint8_t(m.id));
            shot.monitors.push_back({m, shell::RgbaImage{w, h, px}});
        }
        return shot;
    }
};

// Sets id, position and size in one call; every other MonitorInfo field keeps its default.
shell::MonitorInfo mon(std::uint32_t id, double x, double y, double w, double h) {
    shell::MonitorInfo m;
    m.id = id;
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    return m;
}

// The fixture runs the whole cycle against FakeApp. Grab threads and timers are only queued, so
// the test decides when each step runs: the main-thread call, the grab thread, the posted tasks
// (drain) and the restore timer. This lets each state between them be observed.
class CaptureCycle : public ::testing::Test {
protected:
    // Grab threads wait for the test to run them; sleeps are only recorded.
    class QueuedRuntime : public CaptureRuntime {
    public:
        // Keeps a reference to the fixture and fills its lists, so it must not outlive the
        // fixture.
        explicit QueuedRuntime(CaptureCycle& test) : test_(test) {}
        // Returning false models a thread that cannot be started; otherwise the body waits in
        // threads until run_threads.
        bool start_thread(std::function<void()> body) override {
            if (test_.refuse_threads) return false;
            test_.threads.push_back(std::move(body));
            return true;
        }
        // Nothing waits; the duration is recorded so tests can count the repaint waits, such as
        // the 150 ms wait after settings is hidden.
        void sleep(std::chrono::milliseconds d) override { test_.sleeps.push_back(d); }

    private:
        CaptureCycle& test_;
    };

    // Looping tests call this again to get fresh AppState and CaptureState objects. The FakeApp
    // and its windows persist across those calls. The default desktop has two monitors side by
    // side: 7 at 0,0 sized 4×3 and 9 at 4,0 sized 2×2.
    void SetUp() override {
        state = std::make_shared<AppState>();
        app.manage(state);
        capture = std::make_shared<CaptureState>();
        capture->runtime = std::make_unique<QueuedRuntime>(*this);
        app.manage(capture);
        app.manage(std::make_shared<EditorSessions>());
        // Resetting the plan drops any failure or focus token left from an earlier iteration.
        plan = {};
        plan.monitors = {mon(7, 0, 0, 4, 3), mon(9, 4, 0, 2, 2)};
        // Clears dialog messages from an earlier iteration so each case sees only its own box.
        app.dialogs_.messages.clear();
        // The fake desktop reads the plan when a grab happens, so editing plan between captures
        // changes only the next grab.
        app.monitors_.shot = [this] { return plan.shot(); };
    }

    // Moving the queue out first means a body that queues another thread is not run in this pass
    // and is not lost.
    void run_threads() {
        auto pending = std::move(threads);
        // A moved-from vector is valid but unspecified; clear makes it reliably empty.
        threads.clear();
        for (auto& t : pending) t();
    }
    // Uses the same move-then-clear pattern as run_threads. Every queued timer must carry
    // restore_delay, so any other timer fails the test.
    void run_timers() {
        auto pending = std::move(app.timers);
        app.timers.clear();
        for (auto& [delay, job] : pending) {
            EXPECT_EQ(delay, restore_delay);
            job();
        }
    }
    // Start, grab and show: the state Selecting.
    void to_selecting() {
        start_capture(app);
        run_threads();
        app.drain();
        ASSERT_TRUE(flags().selection_active);
    }
    CaptureFlags& flags() { return capture->flags; }
    std::shared_ptr<FakeWindow> win(const std::string& label) { return app.fake_window(label); }
    // Visible and focused together are what make a capture hide settings; the tests below use
    // visible but unfocused to show it is left alone.
    std::shared_ptr<FakeWindow> add_settings(bool visible, bool focused) {
        (void)app.create_window(labelled("settings"));
        auto s = win("settings");
        s->visible = visible;
        s->focused = focused;
        return s;
    }

    FakeApp app;
    std::shared_ptr<AppState> state;
    std::shared_ptr<CaptureState> capture;
    GrabPlan plan;
    std::vector<std::function<void()>> threads;
    std::vector<std::chrono::milliseconds> sleeps;
    bool refuse_threads = false;
};

// A second start while the grab is only queued must be dropped, so exactly one thread exists. No
// sleep is expected because no overlay or settings window was showing.
TEST_F(CaptureCycle, StartGrabsShowsOverlaysAndRegistersEscape) {
    app.monitors_.pointer_monitor = 9;
    start_capture(app);
    EXPECT_TRUE(flags().capture_running);
    start_capture(app);  // during the grab: dropped
    ASSERT_EQ(threads.size(), 1u);
    run_threads();
    EXPECT_TRUE(sleeps.empty());
    EXPECT_TRUE(flags().selection_active);
    EXPECT_FALSE(flags().capture_running);

    // Captures are keyed by monitor id: monitor 7 stores its 4-wide image and monitor 9 its 2-high
    // one.
    ASSERT_EQ(state->captures.size(), 2u);
    EXPECT_EQ(state->captures[7].width, 4u);
    EXPECT_EQ(state->captures[9].height, 2u);

    // Each overlay is visible, takes clicks and covers its monitor's rectangle, so overlay-9 sits
    // at x 4 with width 2. Its last script shows the page, it is dimmed from the start, and its
    // backdrop is the stored capture's buffer.
    for (auto [label, w, x] : {std::tuple{"overlay-7", 4.0, 0.0}, {"overlay-9", 2.0, 4.0}}) {
        auto o = win(label);
        ASSERT_TRUE(o) << label;
        EXPECT_TRUE(o->visible);
        EXPECT_FALSE(o->click_through);
        ASSERT_TRUE(o->covered);
        EXPECT_EQ(o->covered->width, w);
        EXPECT_EQ(o->covered->x, x);
        EXPECT_EQ(o->scripts.back(), "window.__bxShow && window.__bxShow()");
        EXPECT_EQ(o->held_dim, overlay_dim_alpha);  // dim from the first frame the window shows
        // Comparing raw pointers checks that the overlay holds the same pixel buffer as the stored
        // capture, not an equal copy.
        EXPECT_EQ(o->backdrop.get(), state->captures[o->label() == "overlay-7" ? 7 : 9].pixels.get());
    }
    // The pointer lies on the second monitor.
    EXPECT_FALSE(win("overlay-7")->focused);
    // pointer_monitor was set to 9 above, so focus goes to overlay-9.
    EXPECT_TRUE(win("overlay-9")->focused);

    // The Escape registration runs as a task posted to the main thread, so it appears only once
    // drain runs it.
    EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));  // decided on the main thread after this task
    app.drain();
    EXPECT_TRUE(app.shortcuts_.is_registered("Escape"));
}

// Overlays are created hidden, unfocused and undecorated, and are shown only once placed over
// their monitor.
TEST_F(CaptureCycle, OverlayOptions) {
    to_selecting();
    const auto& o = win("overlay-7")->options;
    EXPECT_EQ(o.kind, shell::WindowKind::screen_overlay);
    EXPECT_EQ(o.url, "overlay.html");
    EXPECT_EQ(o.title, "Brevix");
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.visible);
    EXPECT_TRUE(o.transparent);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_FALSE(o.focused);
    EXPECT_TRUE(o.skip_taskbar);
    // app.created records the options of each created window in order, so front() is the first
    // overlay.
    EXPECT_EQ(app.created.front().width, 1);  // built 1 × 1, then laid over its monitor
}

// Starting during a selection ends it. The stored captures are cleared and no new grab is queued.
// The overlays turn click-through and undimmed but stay visible until a single restore timer hides
// them, drops their backdrops and releases Escape.
TEST_F(CaptureCycle, EndResetsThenRestoreHidesAndReleasesEscape) {
    to_selecting();
    start_capture(app);  // during the selection: ends it
    EXPECT_FALSE(flags().selection_active);
    EXPECT_TRUE(state->captures.empty());
    EXPECT_TRUE(threads.empty());
    for (auto* label : {"overlay-7", "overlay-9"}) {
        auto o = win(label);
        EXPECT_TRUE(o->click_through);
        EXPECT_EQ(o->held_dim, 0);  // the reset page shows the screen undimmed
        EXPECT_EQ(o->scripts.back(), "window.__bxReset && window.__bxReset()");
        EXPECT_TRUE(o->visible);  // blank for 120 ms
    }
    ASSERT_EQ(app.timers.size(), 1u);
    run_timers();
    for (auto* label : {"overlay-7", "overlay-9"}) {
        EXPECT_FALSE(win(label)->visible);
        EXPECT_FALSE(win(label)->backdrop);
    }
    EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));
}

// The first frame of a capture begun right after another one ended holds the new grab under the dim;
// the page is shown again only after its reset, and the earlier capture's restore stands down.
TEST_F(CaptureCycle, ACaptureRightAfterTheEndShowsItsOwnGrabDimmed) {
    to_selecting();
    end_capture(app);
    plan.monitors = {mon(7, 0, 0, 4, 3)};
    start_capture(app);
    run_threads();
    app.drain();
    auto o = win("overlay-7");
    EXPECT_TRUE(o->visible);
    EXPECT_EQ(o->held_dim, overlay_dim_alpha);
    EXPECT_EQ(o->backdrop.get(), state->captures[7].pixels.get());
    const auto n = o->scripts.size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(o->scripts[n - 2], "window.__bxReset && window.__bxReset()");
    EXPECT_EQ(o->scripts[n - 1], "window.__bxShow && window.__bxShow()");
    EXPECT_FALSE(win("overlay-9")->visible);
    run_timers();
    EXPECT_TRUE(o->visible);
    EXPECT_TRUE(o->backdrop);
}

// A grab waits for the screen below to repaint only while overlays may still show on it.
TEST_F(CaptureCycle, TheNextGrabWaitsOnlyWhileTheOverlaysMayStillShow) {
    // restored says whether the restore timer runs before the next start; sleeps is the number of
    // repaint waits the next grab should make.
    struct Case {
        const char* name;
        bool restored;
        std::size_t sleeps;
    };
    // Overlays still showing right after the end force one wait before grabbing; after the restore
    // they are hidden and the grab proceeds at once.
    for (const Case& c : {Case{"right after the end", false, 1}, Case{"after the restore", true, 0}}) {
        SCOPED_TRACE(c.name);
        to_selecting();
        end_capture(app);
        if (c.restored) run_timers();
        // Only the waits made by this iteration's second grab are counted.
        sleeps.clear();
        start_capture(app);
        run_threads();
        EXPECT_EQ(sleeps.size(), c.sleeps);
        app.drain();
        // Ends and restores so the next iteration starts from idle.
        end_capture(app);
        run_timers();
    }
}

// end_capture runs between the grab thread and drain, so the posted task finds the selection
// already over and registers nothing.
TEST_F(CaptureCycle, EscapeNotRegisteredWhenSelectionEndedBeforeTheTaskRan) {
    start_capture(app);
    run_threads();
    end_capture(app);
    app.drain();
    EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));
}

// The grab thread is never run here. The start alone, made before the restore timer fires, is
// enough for the restore to keep Escape registered.
TEST_F(CaptureCycle, EscapeKeptWhenANewGrabRunsAtRelease) {
    to_selecting();
    end_capture(app);
    start_capture(app);  // new grab within 120 ms
    run_timers();
    EXPECT_TRUE(app.shortcuts_.is_registered("Escape"));
}

// Here the new selection is fully up before the old restore runs. The restore must neither hide
// the overlay nor consume the editor label waiting in focus_after_capture.
TEST_F(CaptureCycle, RestoreIsNoOpWhileANewSelectionShows) {
    add_settings(true, true);
    to_selecting();
    {
        // focus_after_capture is written under focus_mutex, the lock CaptureFlags pairs with it.
        std::lock_guard l(flags().focus_mutex);
        flags().focus_after_capture = "editor-1";
    }
    end_capture(app);
    start_capture(app);
    run_threads();
    app.drain();  // new selection up before the restore
    run_timers();
    EXPECT_TRUE(win("overlay-7")->visible);
    EXPECT_EQ(flags().focus_after_capture, "editor-1");
}

// A visible, focused settings window is hidden as soon as the capture starts. The grab then waits
// 150 ms once. After the restore, settings comes back and takes the focus again, even though it
// lost the focus in between.
TEST_F(CaptureCycle, SettingsHiddenForCaptureWaitsAndComesBack) {
    auto settings = add_settings(true, true);
    start_capture(app);
    EXPECT_FALSE(settings->visible);
    EXPECT_TRUE(flags().settings_hidden_for_capture);
    run_threads();
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(150));
    settings->focused = false;
    end_capture(app);
    run_timers();
    EXPECT_TRUE(settings->visible);
    EXPECT_TRUE(settings->focused);
    EXPECT_FALSE(flags().settings_hidden_for_capture);
}

// Unfocused settings is not hidden, so the grab does not wait and settings is never refocused
// (focus_count stays 0).
TEST_F(CaptureCycle, SettingsVisibleButUnfocusedIsLeftAlone) {
    auto settings = add_settings(true, false);
    to_selecting();
    EXPECT_TRUE(sleeps.empty());
    end_capture(app);
    run_timers();
    EXPECT_TRUE(settings->visible);
    EXPECT_EQ(settings->focus_count, 0);
}

// Runs once with the editor page already showing the image and once with it still preparing. The
// fake windows persist across iterations, so the previous session is dropped at the top and the
// editor window is destroyed at the end.
TEST_F(CaptureCycle, EditorWindowTakesTheFocusAndSettingsComesBackBehindIt) {
    for (const bool shown : {true, false}) {
        app.state<EditorSessions>().drop("editor-1");
        auto settings = add_settings(true, true);
        to_selecting();
        (void)app.create_window(labelled("editor-1"));
        auto editor = win("editor-1");
        editor->focused = false;
        settings->focused = false;
        auto& sessions = app.state<EditorSessions>();
        sessions.insert("editor-1", EditorSession{});
        // Its page had the image ready before the capture ended, or is still preparing it.
        if (shown) sessions.mark_shown("editor-1");
        {
            std::lock_guard l(flags().focus_mutex);
            flags().focus_after_capture = "editor-1";
        }
        end_capture(app);
        run_timers();
        EXPECT_TRUE(settings->visible);
        EXPECT_EQ(settings->focus_count, 0);
        // A hidden editor takes the focus when its page shows it, not before.
        EXPECT_EQ(editor->focused, shown);
        EXPECT_EQ(editor->focus_count, shown ? 1 : 0);
        EXPECT_FALSE(flags().focus_after_capture);
        EXPECT_TRUE(editor->destroy());
    }
}

// The shot's focus token is handed back only after the restore timer and a drain, so the hand-back
// runs as a posted main-thread task.
TEST_F(CaptureCycle, FocusGoesBackToThePreviousWindowWhenNothingElseTakesIt) {
    plan.focused = "44040199";
    to_selecting();
    end_capture(app);
    run_timers();
    app.drain();
    EXPECT_EQ(app.monitors_.restored, std::vector<shell::FocusToken>{"44040199"});
}

// With no token in the shot, the restore hands nothing back.
TEST_F(CaptureCycle, NothingIsHandedBackWhereTheShotNamedNoFocus) {
    to_selecting();
    end_capture(app);
    run_timers();
    app.drain();
    EXPECT_TRUE(app.monitors_.restored.empty());
}

// A start that comes between the restore and the drain cancels the pending hand-back. Its grab
// thread is never run.
TEST_F(CaptureCycle, FocusStaysWithANewCaptureBegunBeforeItWasHandedBack) {
    plan.focused = "44040199";
    to_selecting();
    end_capture(app);
    run_timers();
    start_capture(app);  // the next capture, before the worker hands the focus back
    app.drain();
    EXPECT_TRUE(app.monitors_.restored.empty());
}

// Ending with no capture running leaves settings hidden and keeps its flag and the pending editor
// label. It still releases an Escape registration made directly on the fake.
TEST_F(CaptureCycle, EndWhileIdleTouchesNeitherSettingsNorLabel) {
    auto settings = add_settings(false, false);
    flags().settings_hidden_for_capture = true;
    {
        std::lock_guard l(flags().focus_mutex);
        flags().focus_after_capture = "editor-3";
    }
    app.shortcuts_.registered.push_back("Escape");
    end_capture(app);
    run_timers();
    EXPECT_FALSE(settings->visible);
    EXPECT_TRUE(flags().settings_hidden_for_capture);
    EXPECT_EQ(flags().focus_after_capture, "editor-3");
    EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));
}

// Starting while overlays still show from the previous end hides them before the grab thread is
// even run.
TEST_F(CaptureCycle, OverlaysStillUpAreHiddenBeforeTheNextGrab) {
    to_selecting();
    end_capture(app);  // Ending: overlays still shown
    start_capture(app);
    EXPECT_FALSE(win("overlay-7")->visible);
    EXPECT_FALSE(win("overlay-9")->visible);
    run_threads();
    EXPECT_EQ(sleeps.size(), 1u);  // waits for the screen below to repaint
}

// Holds a case name, the change to the plan that makes the grab fail, and the text expected after
// "Capture failed:\n".
struct GrabFailure {
    const char* name;
    std::function<void(GrabPlan&)> setup;
    std::string text;
};

// Each case calls SetUp again for fresh state and seeds an earlier capture under key 5. Every
// failure must clear both flags, show exactly one box and leave only key 5 stored. It must also
// bring settings back, create no overlay and register no Escape. "all empty" relies on zero-sized
// monitors being skipped.
TEST_F(CaptureCycle, GrabFailuresShowTheBoxAndKeepEarlierImages) {
    std::vector<GrabFailure> cases = {
        {"refused", [](GrabPlan& p) { p.failure = "not allowed: the screenshot was refused"; },
         "not allowed: the screenshot was refused"},
        {"no path", [](GrabPlan& p) { p.failure = "no capture path on this desktop: no portal"; },
         "no capture path on this desktop: no portal"},
        {"all empty", [](GrabPlan& p) { p.monitors = {mon(1, 0, 0, 0, 5)}; }, "Screen capture produced no images"},
        {"none listed", [](GrabPlan& p) { p.monitors.clear(); }, "Screen capture produced no images"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto settings = add_settings(true, true);
        // Four zero bytes make a single RGBA pixel for the 1×1 image.
        state->captures[5] = PixelImage{1, 1, std::make_shared<std::vector<std::uint8_t>>(4)};
        c.setup(plan);
        start_capture(app);
        run_threads();
        EXPECT_FALSE(flags().capture_running);
        EXPECT_FALSE(flags().selection_active);
        ASSERT_EQ(app.dialogs_.messages.size(), 1u);
        EXPECT_EQ(app.dialogs_.messages[0], "Capture failed:\n" + c.text);
        EXPECT_EQ(state->captures.size(), 1u);
        EXPECT_TRUE(state->captures.count(5));
        EXPECT_TRUE(settings->visible);  // not lost behind a failed grab
        EXPECT_FALSE(flags().settings_hidden_for_capture);
        EXPECT_FALSE(win("overlay-7"));
        app.drain();
        EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));
    }
}

// Monitor 3 has width 0 and gets neither an image, an overlay nor an error. The two entries with
// id 4 share one key, and the later 3×1 image replaces the 2×2 one.
TEST_F(CaptureCycle, ZeroSizedMonitorIsSkippedAndDuplicateIdReplacesItsImage) {
    plan.monitors = {mon(3, 0, 0, 0, 10), mon(4, 0, 0, 2, 2), mon(4, 2, 0, 3, 1)};
    to_selecting();
    EXPECT_FALSE(win("overlay-3"));
    ASSERT_EQ(state->captures.size(), 1u);
    EXPECT_EQ(state->captures[4].width, 3u);
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

// After a full cycle, the new plan drops monitor 7, moves 9 to x 0 and adds 11. The overlay for 7
// is destroyed. So are the stray windows whose labels do not parse as overlay ids, since
// "overlay-" has no digits and "overlay-x" is not a number.
TEST_F(CaptureCycle, GoneMonitorsLoseTheirOverlayNewOnesGetOne) {
    to_selecting();
    end_capture(app);
    run_timers();
    plan.monitors = {mon(9, 0, 0, 2, 2), mon(11, 2, 0, 1, 1)};
    (void)app.create_window(labelled("overlay-"));
    (void)app.create_window(labelled("overlay-x"));
    to_selecting();
    EXPECT_TRUE(win("overlay-7")->destroyed);
    EXPECT_TRUE(win("overlay-")->destroyed);
    EXPECT_TRUE(win("overlay-x")->destroyed);
    EXPECT_TRUE(win("overlay-9")->visible);
    EXPECT_EQ(win("overlay-9")->covered->x, 0);                                    // placed anew
    EXPECT_EQ(win("overlay-9")->backdrop.get(), state->captures[9].pixels.get());  // set by the grab thread
    EXPECT_EQ(win("overlay-11")->backdrop.get(), state->captures[11].pixels.get());
    EXPECT_TRUE(win("overlay-11")->visible);
    EXPECT_TRUE(win("overlay-9")->focused);  // pointer at 0, 0
}

// window_error makes every overlay build fail, so one stderr line is expected per monitor (two
// here). With nothing shown, the capture ends with the box, settings is back and Escape stays
// unregistered.
TEST_F(CaptureCycle, NoOverlayShownEndsWithTheBox) {
    auto settings = add_settings(true, true);
    app.window_error = "no display";
    ::testing::internal::CaptureStderr();
    start_capture(app);
    run_threads();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "overlay build failed: no display\noverlay build failed: no display\n");
    EXPECT_FALSE(flags().selection_active);
    EXPECT_FALSE(flags().capture_running);
    ASSERT_EQ(app.dialogs_.messages.size(), 1u);
    EXPECT_EQ(app.dialogs_.messages[0], "Capture failed:\ncould not open the selection overlay");
    EXPECT_TRUE(settings->visible);
    app.drain();
    EXPECT_FALSE(app.shortcuts_.is_registered("Escape"));
}

// A runtime that refuses the thread must clear capture_running right away and restore settings;
// otherwise the later start would be dropped as a capture still running.
TEST_F(CaptureCycle, ThreadThatCannotStartClearsTheRunningFlag) {
    auto settings = add_settings(true, true);
    refuse_threads = true;
    start_capture(app);
    EXPECT_FALSE(flags().capture_running);
    EXPECT_TRUE(settings->visible);
    ASSERT_EQ(app.dialogs_.messages.size(), 1u);
    // rfind with position 0 returns 0 only when the message begins with the prefix.
    EXPECT_EQ(app.dialogs_.messages[0].rfind("Capture failed:\n", 0), 0u);
    refuse_threads = false;
    start_capture(app);
    EXPECT_EQ(threads.size(), 1u);  // a later capture still starts
}

// Focus goes to the overlay on the pointer's monitor. When the pointer is unknown or on a monitor
// without an overlay, it goes to the first overlay shown, which is overlay-1 here.
TEST_F(CaptureCycle, FocusGoesToTheOverlayUnderThePointer) {
    struct Case {
        std::optional<std::uint32_t> pointer;
        const char* focused;
    };
    // Nothing known, or a monitor without an overlay: the first one shown.
    for (auto c : {Case{2, "overlay-2"}, Case{1, "overlay-1"}, Case{std::nullopt, "overlay-1"}, Case{5, "overlay-1"}}) {
        // SetUp resets state but not FakeApp, so the overlay windows carry over; their focus flags
        // are cleared by hand at the end of each case.
        SetUp();
        plan.monitors = {mon(1, 0, 0, 10, 10), mon(2, 10, 0, 10, 10)};
        app.monitors_.pointer_monitor = c.pointer;
        start_capture(app);
        run_threads();
        for (auto* l : {"overlay-1", "overlay-2"})
            EXPECT_EQ(win(l)->focused, std::string(l) == c.focused) << c.pointer.value_or(0) << " " << l;
        end_capture(app);
        run_timers();
        for (auto* l : {"overlay-1", "overlay-2"}) win(l)->focused = false;
    }
}

// A desktop that answers later, on a thread of its own (after a permission question, a compositor frame).
TEST_F(CaptureCycle, AShotThatComesLaterFromAnotherThreadShowsTheSelectionThen) {
    // hold keeps the fake desktop from answering when the grab thread runs, so the capture stays
    // running with no overlay and no second grab is requested.
    app.monitors_.hold = true;
    start_capture(app);
    run_threads();
    EXPECT_TRUE(flags().capture_running);
    EXPECT_FALSE(flags().selection_active);
    EXPECT_FALSE(win("overlay-7"));
    start_capture(app);  // pressed again while the desktop has not answered: dropped
    EXPECT_TRUE(threads.empty());
    EXPECT_EQ(app.monitors_.grabs, 1);

    // No drain follows the joined thread, so the answer must bring up the selection by itself:
    // both monitors are stored and the overlay is visible.
    std::thread([&] { app.monitors_.answer_grab(); }).join();
    EXPECT_FALSE(flags().capture_running);
    EXPECT_TRUE(flags().selection_active);
    EXPECT_TRUE(win("overlay-7")->visible);
    EXPECT_EQ(state->captures.size(), 2u);
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

// A refusal delivered from another thread must clear both flags, show the box and bring settings
// back, so the next start queues a new grab thread.
TEST_F(CaptureCycle, ALateRefusalShowsTheBoxAndLetsTheNextCaptureStart) {
    auto settings = add_settings(true, true);
    app.monitors_.hold = true;
    start_capture(app);
    run_threads();
    std::thread([&] { app.monitors_.answer_grab("not allowed: the screenshot was refused"); }).join();
    EXPECT_FALSE(flags().capture_running);
    EXPECT_FALSE(flags().selection_active);
    ASSERT_EQ(app.dialogs_.messages.size(), 1u);
    EXPECT_EQ(app.dialogs_.messages[0], "Capture failed:\nnot allowed: the screenshot was refused");
    EXPECT_TRUE(settings->visible);
    start_capture(app);
    EXPECT_EQ(threads.size(), 1u);
}

}  // namespace
}  // namespace bx
