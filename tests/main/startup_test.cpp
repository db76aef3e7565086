// The start-up routine: its steps, the lines it writes to standard error, and what it goes on after.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "base/settings.h"
#include "main/handlers.h"
#include "main/harness.h"
#include "updates/status.h"
#include "updates/updater.h"

namespace bx::testing {
namespace {

class Startup : public AppFixture {
protected:
    void SetUp() override { app.monitors_.monitors = {MonitorInfo{7, "screen", 0, 0, 1920, 1080, 1, true}}; }
    // Runs the routine and returns what it wrote to standard error.
    std::string run(bool first_run, bool autostart, Status* result = nullptr,
                    const std::optional<std::string>& unreadable = std::nullopt) {
        ::testing::internal::CaptureStderr();
        Status st = app_setup(app, first_run, autostart, unreadable);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (result) *result = st;
        else EXPECT_TRUE(st) << st.error();
        return err;
    }
};

TEST_F(Startup, ANormalStartBringsEverythingUpQuietly) {
    EXPECT_EQ(run(false, false), "");
    EXPECT_EQ(state().shortcut_error, "");
    EXPECT_EQ(app.tray_.id, "main");
    EXPECT_TRUE(app.tray_.visible);
    ASSERT_NE(app.get_window("overlay-7"), nullptr);
    EXPECT_FALSE(app.fake_window("overlay-7")->visible) << "overlays are prepared hidden";
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_NE(app.get_window("settings"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(settings_file_path())) << "only a first run writes";
}

TEST_F(Startup, TheUpdateStatusIsIdleBroadcastAndTheAutomaticChecksAreScheduled) {
    run(false, true);
    auto status = app.state<Updates>().status.snapshot();
    EXPECT_EQ(status.state, "idle");
    EXPECT_EQ(status.current, "0.3.1");
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "update-status");
    EXPECT_EQ(app.events[0].second["state"], "idle");
    ASSERT_EQ(app.timers.size(), 1u);
    EXPECT_EQ(app.timers[0].first, std::chrono::milliseconds(20000));
}

TEST_F(Startup, ATrayThatCannotBeBuiltEndsTheRoutineBeforeAnythingElse) {
    app.tray_.fail_build = true;
    Status st;
    EXPECT_EQ(run(true, false, &st), "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "tray failed");
    EXPECT_TRUE(app.created.empty());
    EXPECT_TRUE(app.shortcuts_.registered.empty());
    EXPECT_EQ(app.autostart_.enable_calls + app.autostart_.disable_calls, 0);
}

TEST_F(Startup, AHiddenTrayIconIsBuiltThenHidden) {
    state().settings.show_tray_icon = false;
    run(false, true);
    EXPECT_EQ(app.tray_.id, "main");
    EXPECT_FALSE(app.tray_.visible);
}

TEST_F(Startup, MonitorProblemsAreOneLineAndTheRoutineGoesOn) {
    app.monitors_.error = "RandR missing";
    EXPECT_EQ(run(false, false), "prewarm: RandR missing\n");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_NE(app.get_window("settings"), nullptr);

    app.monitors_.error.clear();
    app.monitors_.monitors.clear();
    (void)app.fake_window("settings")->destroy();
    EXPECT_EQ(run(false, false), "prewarm: No monitors found\n");
    EXPECT_NE(app.get_window("settings"), nullptr);
}

// An empty monitor still gets its overlay (the backend makes it at least 1 × 1).
TEST_F(Startup, ExistingOverlaysAreLeftAloneAndEmptyMonitorsGetOne) {
    app.monitors_.monitors = {MonitorInfo{1, "a", 0, 0, 0, 0, 1, true},
                              MonitorInfo{2, "b", 1920, 0, 1280, 1024, 1, false}};
    WindowOptions existing;
    existing.label = "overlay-2";
    ASSERT_TRUE(app.create_window(existing));
    run(false, true);
    ASSERT_EQ(app.created.size(), 2u);
    EXPECT_EQ(app.created[1].label, "overlay-1");
    auto w = app.fake_window("overlay-1");
    ASSERT_TRUE(w->covered);
    EXPECT_EQ(w->covered->id, 1u);
    EXPECT_EQ(w->options.kind, WindowKind::screen_overlay);
}

TEST_F(Startup, AShortcutThatCannotBeRegisteredIsOneLine) {
    state().settings.shortcut = "Control+Nope";
    app.shortcuts_.refuse["Control+Nope"] = "unknown key \"Nope\"";
    EXPECT_EQ(run(false, false), "failed to register shortcut 'Control+Nope': unknown key \"Nope\"\n");
    EXPECT_TRUE(app.shortcuts_.registered.empty());
    EXPECT_NE(app.get_window("settings"), nullptr);
}

TEST_F(Startup, AShortcutThatCannotBeRegisteredIsOnTheSettingsPage) {
    app.shortcuts_.refuse["Control+Backquote"] = "taken by another program";
    run(false, false);
    EXPECT_EQ(state().shortcut_error, "taken by another program");
}

TEST_F(Startup, AnUnreadableSettingsFileIsKeptToldOnceAndNotOverwritten) {
    const auto file = settings_file_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\"show_toast\": false,}";
    LoadedSettings loaded = load_settings_file();
    ASSERT_TRUE(loaded.unreadable);
    state().settings = loaded.settings;

    // Defaults mean a first run, which writes the file: the unreadable one must be aside by then.
    const std::string err = run(true, false, nullptr, loaded.unreadable);
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("settings.unreadable-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"show_toast\": false,}");
    EXPECT_TRUE(read_settings_file().first_run_done) << "a fresh file with the defaults";

    const std::string told = "Brevix could not read its settings file (" + *loaded.unreadable +
                             "), so it started with the default settings. The file was kept as " + kept[0].string() +
                             ".";
    EXPECT_EQ(state().settings_file_problem, told);
    EXPECT_NE(err.find(told), std::string::npos) << err;
    EXPECT_TRUE(app.dialogs_.messages.empty()) << "the box does not hold up the start";
    app.drain();
    EXPECT_EQ(app.dialogs_.messages, std::vector<std::string>{told});
    EXPECT_NE(app.get_window("settings"), nullptr);
}

struct AutostartCase {
    bool setting, entry, query_fails;
    int enables, disables;
};

class StartupAutostart : public Startup, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(StartupAutostart, BringsTheEntryInLineWithoutALine) {
    const auto& c = GetParam();
    state().settings.autostart = c.setting;
    app.autostart_.enabled = c.entry;
    app.autostart_.fail_calls = c.query_fails;
    EXPECT_EQ(run(false, true), "");
    EXPECT_EQ(app.autostart_.enable_calls, c.enables);
    EXPECT_EQ(app.autostart_.disable_calls, c.disables);
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupAutostart,
                         ::testing::Values(AutostartCase{false, false, false, 0, 0},
                                           AutostartCase{false, true, false, 0, 1},
                                           AutostartCase{true, true, false, 1, 0},  // every start
                                           AutostartCase{true, false, false, 1, 0},
                                           AutostartCase{false, true, true, 0, 0},
                                           AutostartCase{true, false, true, 1, 0}),
                         [](const ::testing::TestParamInfo<AutostartCase>& p) {
                             const auto& c = p.param;
                             return std::string(c.setting ? "setting_on" : "setting_off") +
                                    (c.entry ? "_entry_on" : "_entry_off") + (c.query_fails ? "_query_fails" : "");
                         });

struct WindowCase {
    bool first_run, autostart, window, writes;
};

class StartupWindow : public Startup, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(StartupWindow, OpensOnAFirstRunOrWithoutTheAutostartFlag) {
    const auto& c = GetParam();
    run(c.first_run, c.autostart);
    EXPECT_EQ(app.get_window("settings") != nullptr, c.window);
    EXPECT_EQ(std::filesystem::exists(settings_file_path()), c.writes);
    if (c.writes) {
        EXPECT_TRUE(read_settings_file().first_run_done);
        EXPECT_TRUE(state().settings_copy().first_run_done);
    }
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupWindow,
                         ::testing::Values(WindowCase{true, true, true, true}, WindowCase{true, false, true, true},
                                           WindowCase{false, false, true, false},
                                           WindowCase{false, true, false, false}),
                         [](const ::testing::TestParamInfo<WindowCase>& p) {
                             return std::string(p.param.first_run ? "first_run" : "later_run") +
                                    (p.param.autostart ? "_autostart_flag" : "_no_flag");
                         });

TEST_F(Startup, AnUnwritableFirstRunStillOpensTheWindowAndMarksTheLiveRecord) {
    std::filesystem::create_directories(config_.dir());
    std::ofstream(config_.dir() / "Brevix") << "x";
    EXPECT_EQ(run(true, true), "");
    EXPECT_NE(app.get_window("settings"), nullptr);
    EXPECT_TRUE(state().settings_copy().first_run_done);
}

TEST_F(Startup, AFailedSettingsWindowIsOneLineAndTheFirstRunIsStillStored) {
    // Only the settings window fails: overlays are made before it, so fail builds from then on.
    app.monitors_.monitors.clear();
    app.window_error = "no web view";
    EXPECT_EQ(run(true, false), "prewarm: No monitors found\nsettings window: no web view\n");
    EXPECT_TRUE(read_settings_file().first_run_done);
}

}  // namespace
}  // namespace bx::testing
