// The start-up routine: its steps, the lines it writes to standard error, and what it goes on after.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "base/files.h"
#include "base/held_files.h"
#include "base/settings.h"
#include "main/handlers.h"
#include "main/harness.h"
#include "main/start_flags.h"
#include "output/image_writer.h"
#include "support/scratch_env.h"
#include "updates/status.h"
#include "updates/updater.h"

namespace bx::testing {
namespace {

class Startup : public AppFixture {
protected:
    // One monitor with id 7, so the single prepared overlay is labelled overlay-7.
    void SetUp() override { app.monitors_.monitors = {MonitorInfo{7, "screen", 0, 0, 1920, 1080, 1, true}}; }
    // Runs the routine and returns what it wrote to standard error.
    std::string run(bool first_run, bool autostart, Status* result = nullptr,
                    const std::optional<std::string>& unreadable = std::nullopt, bool capture = false) {
        ::testing::internal::CaptureStderr();
        // Only app_setup's own output is captured. With no result pointer, the routine must
        // succeed; otherwise the caller checks the Status. unreadable carries the reason text for
        // a bad settings file.
        Status st = app_setup(app, first_run, StartFlags{.autostart = autostart, .capture = capture}, unreadable);
        std::string err = ::testing::internal::GetCapturedStderr();
        if (result) *result = st;
        else EXPECT_TRUE(st) << st.error();
        return err;
    }
};

TEST_F(Startup, ANormalStartBringsEverythingUpQuietly) {
    // With no flags and not a first run: nothing is printed, the tray is shown, the overlay is
    // hidden, the default shortcut is registered, the settings window opens and no settings file
    // is written.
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
    // Exactly one event, update-status in state idle, goes out, and exactly one timer is set, for
    // 20000 ms.
    run(false, true);
    auto status = app.state<Updates>().status.snapshot();
    EXPECT_EQ(status.state, UpdateState::idle);
    EXPECT_EQ(status.current, "0.3.1");
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].first, "update-status");
    EXPECT_EQ(app.events[0].second["state"], "idle");
    ASSERT_EQ(app.timers.size(), 1u);
    EXPECT_EQ(app.timers[0].first, std::chrono::milliseconds(20000));
}

TEST_F(Startup, ATrayThatCannotBeBuiltEndsTheRoutineBeforeAnythingElse) {
    // Tray failure returns the error "tray failed", prints nothing, creates no windows, registers
    // no shortcut and makes no autostart call, which shows the tray is built first.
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
    // With show_tray_icon off, the tray is still built under "main" and then hidden.
    state().settings.show_tray_icon = false;
    run(false, true);
    EXPECT_EQ(app.tray_.id, "main");
    EXPECT_FALSE(app.tray_.visible);
}

TEST_F(Startup, MonitorProblemsAreOneLineAndTheRoutineGoesOn) {
    // A monitor error is one line prefixed "prewarm: ", and the shortcut and settings window still
    // follow. The settings window is destroyed before the second run so that run's window check
    // means something; an empty list gives "No monitors found".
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
    // Monitor 1 is 0 × 0 and overlay-2 already exists, so created holds only that existing window
    // and the new overlay-1, which covers monitor 1.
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
    // A refused shortcut prints one line naming it and the reason, registers nothing, and the
    // settings window still opens.
    state().settings.shortcut = "Control+Nope";
    app.shortcuts_.refuse["Control+Nope"] = "unknown key \"Nope\"";
    EXPECT_EQ(run(false, false), "failed to register shortcut 'Control+Nope': unknown key \"Nope\"\n");
    EXPECT_TRUE(app.shortcuts_.registered.empty());
    EXPECT_NE(app.get_window("settings"), nullptr);
}

TEST_F(Startup, AShortcutThatCannotBeRegisteredIsOnTheSettingsPage) {
    // The reason is kept in shortcut_error so the settings page can show it.
    app.shortcuts_.refuse["Control+Backquote"] = "taken by another program";
    run(false, false);
    EXPECT_EQ(state().shortcut_error, "taken by another program");
}

TEST_F(Startup, AShortcutThatCannotBeRegisteredIsToldInANotificationThatOpensTheSettings) {
    app.shortcuts_.refuse["Control+Backquote"] = "the shortcut Control+Backquote is already in use by another program";
    // A start with the autostart flag reports the refusal in a notification whose text embeds the
    // reason, and opens no settings window and no message box.
    run(false, true);
    ASSERT_EQ(notifier().sent.size(), 1u);
    EXPECT_EQ(notifier().sent[0].title, "Capture shortcut not active");
    EXPECT_EQ(notifier().sent[0].text,
              "Brevix could not set up its capture shortcut: the shortcut Control+Backquote is already in use by "
              "another program. Open Brevix's settings to try again.");
    EXPECT_TRUE(app.dialogs_.messages.empty());
    EXPECT_EQ(app.get_window("settings"), nullptr) << "a start at login stays quiet";

    // The other program has let go meanwhile: opening the settings from the notification tries again.
    app.shortcuts_.refuse.clear();
    ASSERT_TRUE(notifier().sent[0].on_click);
    // Clicking opens the settings and registers again. Because the refusal was cleared,
    // registration now succeeds and shortcut_error is emptied.
    notifier().sent[0].on_click();
    EXPECT_NE(app.get_window("settings"), nullptr);
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_EQ(state().shortcut_error, "");
}

TEST_F(Startup, WithoutANotificationServiceTheProblemIsAMessageBox) {
    app.shortcuts_.refuse["Control+Backquote"] = "taken";
    // When sending the notification fails, the same text falls back to one message box.
    notifier().error = "no notification service: The name is not activatable";
    run(false, true);
    EXPECT_EQ(app.dialogs_.messages,
              std::vector<std::string>{
                  "Brevix could not set up its capture shortcut: taken. Open Brevix's settings to try again."});
}

TEST_F(Startup, AWorkingShortcutTellsNothing) {
    run(false, true);
    EXPECT_TRUE(notifier().sent.empty());
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

TEST_F(Startup, AnUnreadableSettingsFileIsKeptToldOnceAndNotOverwritten) {
    const auto file = settings_file_path();
    std::filesystem::create_directories(file.parent_path());
    // The trailing comma makes the file invalid JSON, so load_settings_file reports it unreadable
    // and yields defaults.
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

    // The same message goes to stderr and to settings_file_problem. The message box is queued as a
    // job, so it appears only after drain.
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

// Runs `write` in a child whose file size limit ends it, as a kill would, in the middle of the write.
void killed_while_writing(const std::function<void()>& write, rlim_t size_limit) {
    // The child turns off core dumps and caps file size. Writing past size_limit bytes raises
    // SIGXFSZ, whose default action ends the process mid-write. Exceptions are swallowed and
    // _exit(0) skips the parent's exit handlers, so a write that ends without the signal shows up
    // as a normal exit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit no_core{0, 0}, limit{size_limit, size_limit};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    // The parent requires the child to have died from SIGXFSZ, which proves the write was really
    // cut short.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut short";
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Sorted so listings compare as vectors.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Startup, TemporariesOfSavesInstallsAndSettingsCutShortAreRemoved) {
    ScratchEnv scratch;
    ASSERT_TRUE(scratch.make_root("bx-stale"));
    const auto shots = scratch.root() / "shots", program = scratch.root() / "bin";
    std::filesystem::create_directories(shots);
    std::filesystem::create_directories(program);
    const auto executable = program / "brevix";
    std::ofstream(executable) << "old program";
    const std::vector<std::uint8_t> png(1 << 20, 7);  // taken as it is, so the child does not encode
    const PixelImage image{1, 1, std::make_shared<const std::vector<std::uint8_t>>(4, 0)};
    const std::vector<char> package(1 << 20, 'p');

    // A 4096-byte cap stops the 1 MiB image and package writes, and a 16-byte cap stops the
    // settings write. Each leaves one temporary, so shots has one entry, program has brevix plus
    // one, and the settings folder has one.
    killed_while_writing(
        [&] {
            (void)write_image_file_new(
                shots.string(), [](std::uint32_t) { return std::string("shot.png"); }, image, 90, &png);
        },
        4096);
    killed_while_writing([&] { (void)write_file_replacing(executable, package, 0755); }, 4096);
    killed_while_writing([] { (void)write_settings_file(default_settings()); }, 16);
    ASSERT_EQ(names_in(shots).size(), 1u);
    ASSERT_EQ(names_in(program).size(), 2u);
    ASSERT_EQ(names_in(settings_file_path().parent_path()).size(), 1u);

    // What must stay: the user's files, names that are not quite ours, and a save still under way.
    for (const char* name : {"shot.png", ".brevix-notes.tmp", ".brevix-0123.tmp.png"})
        std::ofstream(shots / name) << "x";
    std::ofstream(program / ".other.1.2.tmp") << "x";
    // The held file's name has the temporary pattern, yet it must survive because it is still
    // open.
    HeldFile under_way;
    ASSERT_EQ(under_way.create(shots, [](int) { return ".brevix-00000000000000ff.tmp"; }), 0);

    // Only the three cut-short temporaries go. The settings folder ends empty because no settings
    // file was ever completed there.
    remove_stale_temporaries(shots.string(), executable.string());
    EXPECT_EQ(names_in(shots), (std::vector<std::string>{".brevix-00000000000000ff.tmp", ".brevix-0123.tmp.png",
                                                         ".brevix-notes.tmp", "shot.png"}));
    EXPECT_EQ(names_in(program), (std::vector<std::string>{".other.1.2.tmp", "brevix"}));
    EXPECT_EQ(names_in(settings_file_path().parent_path()), std::vector<std::string>{});
}

TEST_F(Startup, TheCleanUpLooksInTheScreenshotFolderOfTheSettingsOnAWorker) {
    ScratchEnv scratch;
    ASSERT_TRUE(scratch.make_root("bx-stale"));
    const auto stale = scratch.root() / ".brevix-0123456789abcdef.tmp";
    std::ofstream(stale) << "left by a save that was cut short";
    // The stale file stays after app_setup and is gone only after drain, so the clean-up runs as a
    // queued job in the save_dir from settings.
    state().settings.save_dir = scratch.root().string();
    run(false, false);
    EXPECT_TRUE(std::filesystem::exists(stale)) << "not on the main thread";
    app.drain();
    EXPECT_FALSE(std::filesystem::exists(stale));
}

struct AutostartCase {
    bool setting, entry, query_fails;
    int enables, disables;
};

class StartupAutostart : public Startup, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(StartupAutostart, BringsTheEntryInLineWithoutALine) {
    // Nothing is printed in any case. When setting is on, enable is called on every start, even if
    // the entry exists or the query fails. When setting is off, disable is called only if the
    // query works and finds an entry.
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
    bool first_run, autostart, capture, window, writes;
};

class StartupWindow : public Startup, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(StartupWindow, OpensOnAFirstRunOrWithoutAFlagAndCapturesWhenAsked) {
    // The settings window opens on a first run or when neither flag is given. The capture flag
    // begins exactly one held capture. Only a first run writes the file, with first_run_done both
    // on disk and in the live settings.
    const auto& c = GetParam();
    run(c.first_run, c.autostart, nullptr, std::nullopt, c.capture);
    EXPECT_EQ(app.get_window("settings") != nullptr, c.window);
    EXPECT_EQ(captures_begun(), c.capture ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(settings_file_path()), c.writes);
    if (c.writes) {
        EXPECT_TRUE(read_settings_file().first_run_done);
        EXPECT_TRUE(state().settings_copy().first_run_done);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartupWindow,
    ::testing::Values(WindowCase{true, true, false, true, true}, WindowCase{true, false, false, true, true},
                      WindowCase{false, false, false, true, false}, WindowCase{false, true, false, false, false},
                      WindowCase{false, false, true, false, false}, WindowCase{false, true, true, false, false},
                      WindowCase{true, false, true, true, true}),
    [](const ::testing::TestParamInfo<WindowCase>& p) {
        const auto& c = p.param;
        std::string name = c.first_run ? "first_run" : "later_run";
        if (c.autostart) name += "_autostart_flag";
        if (c.capture) name += "_capture_flag";
        // The _no_flag suffix is added only when neither flag is set, which keeps every case name
        // unique.
        return c.autostart || c.capture ? name : name + "_no_flag";
    });

struct FlagsCase {
    const char* name;
    std::vector<std::string> args;
    bool autostart, capture;
};

class StartFlagsOf : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(StartFlagsOf, CountOnlyTheWholeArgument) {
    // Only exact whole arguments count: other letter case, an =value suffix or a single hyphen
    // does not match. Element 0 is checked too, and an empty list gives neither flag.
    const auto flags = start_flags(GetParam().args);
    EXPECT_EQ(flags.autostart, GetParam().autostart);
    EXPECT_EQ(flags.capture, GetParam().capture);
}

INSTANTIATE_TEST_SUITE_P(
    Startup, StartFlagsOf,
    ::testing::Values(FlagsCase{"none", {"/usr/bin/brevix"}, false, false},
                      FlagsCase{"capture", {"/usr/bin/brevix", "--capture"}, false, true},
                      FlagsCase{"both_anywhere", {"brevix", "--capture", "x", "--autostart"}, true, true},
                      FlagsCase{"letter_case", {"brevix", "--Capture", "--AUTOSTART"}, false, false},
                      FlagsCase{"with_value", {"brevix", "--capture=1", "--autostart="}, false, false},
                      FlagsCase{"one_hyphen", {"brevix", "-capture"}, false, false},
                      FlagsCase{"program_path_counts", {"--capture"}, false, true},
                      FlagsCase{"empty", {}, false, false}),
    [](const ::testing::TestParamInfo<FlagsCase>& p) { return std::string(p.param.name); });

TEST_F(Startup, AnUnwritableFirstRunStillOpensTheWindowAndMarksTheLiveRecord) {
    std::filesystem::create_directories(config_.dir());
    // A plain file named Brevix in the config folder makes the first-run write fail. The run still
    // prints nothing, opens the window and marks first_run_done in the live record.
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
