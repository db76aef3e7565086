// The application's own commands through the router, with fake services and a private settings file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "main/commands.h"
#include "main/harness.h"

namespace bx::testing {
namespace {

// Reads the whole file as bytes, with binary mode so no line endings are changed; a file that
// cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Fixture for the command tests: every save helper sends the record nested under a `settings` key
// to `save_settings`, and the tests compare the live record, the settings file and the fake
// services before and after.
class Commands : public AppFixture {
protected:
    // set_tray_visible only acts on a tray whose id is "main", so without this id a save's
    // visibility step would leave the fake tray untouched.
    void SetUp() override { app.tray_.id = "main"; }  // a built tray, so visibility changes are seen

    Json save(const Json& settings) { return ok(json_call("save_settings", Json{{"settings", settings}})); }
    // Same call as save, but expected to fail; answers the error text, so tests can check both the
    // message and that nothing changed.
    std::string save_error(const Json& settings) {
        return error(json_call("save_settings", Json{{"settings", settings}}));
    }
    // Snapshot of the in-memory record in the same JSON shape the page sends; comparing two
    // snapshots proves a failed save changed nothing.
    Json live_as_json() { return settings_to_json(state().settings_copy()); }
    std::filesystem::path file() { return settings_file_path(); }
    // Makes the settings file unwritable: its folder is a plain file.
    void block_settings_folder() {
        // The configuration folder must exist before a plain file can be written inside it.
        std::filesystem::create_directories(config_.dir());
        std::ofstream(config_.dir() / "Brevix") << "x";
    }
};

// Commands that take no settings answer fixed values from the fakes; native_edit is the one that
// needs an argument.
TEST_F(Commands, SimpleAnswers) {
    EXPECT_EQ(ok(json_call("app_version")), "0.3.1");
    EXPECT_EQ(ok(json_call("platform_name")), "linux");
    EXPECT_EQ(ok(json_call("screen_access")), (Json{{"access", "allowed"}, {"text", ""}}));
    EXPECT_EQ(ok(json_call("request_screen_access")), true);
    EXPECT_EQ(ok(json_call("open_screen_prefs")), nullptr);
    EXPECT_EQ(ok(json_call("native_edit", Json{{"action", "copy"}})), nullptr);
    // A missing key is reported with both the argument name and the command name.
    EXPECT_EQ(error(json_call("native_edit")),
              "invalid argument `action` of command `native_edit`: missing required key `action`");
}

TEST_F(Commands, GetSettingsAnswersTheLiveRecordInFieldOrderWhateverThePayload) {
    // A non-default shortcut proves the answer is the live record and not a fresh default one.
    state().settings.shortcut = "Alt+KeyQ";
    Json expected = Json::parse(write_settings_json(state().settings));
    EXPECT_EQ(ok(json_call("get_settings", Json{{"unused", 1}})), expected);
    // raw_call sends no payload at all, and the answer must still be the same record.
    EXPECT_EQ(ok(raw_call("get_settings")), expected);
    std::vector<std::string> keys;
    // Collecting keys in iteration order makes the check depend on field order, which
    // write_settings_json sets.
    for (const auto& [k, v] : expected.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"shortcut", "copy_to_clipboard", "save_enabled", "open_editor", "save_dir",
                                        "filename_pattern", "image_format", "jpeg_quality", "show_toast", "autostart",
                                        "show_tray_icon", "first_run_done", "auto_check_updates", "skipped_version"}));
}

// Values the save must correct or keep: here copy_to_clipboard false comes back true, "JPG" comes
// back "png" and quality 5 comes back 10; the answer, the live record and the file bytes must all
// agree afterwards.
TEST_F(Commands, SaveNormalisesWritesStoresAndAnswersTheSameRecord) {
    Json page = live_as_json();
    page["copy_to_clipboard"] = false;
    page["image_format"] = "JPG";
    page["jpeg_quality"] = 5;
    page["show_tray_icon"] = false;
    Json answer = save(page);
    EXPECT_EQ(answer["copy_to_clipboard"], true);
    EXPECT_EQ(answer["image_format"], "png");
    EXPECT_EQ(answer["jpeg_quality"], 10);
    EXPECT_EQ(answer, live_as_json());
    EXPECT_EQ(read_file(file()), encode_settings_file(state().settings_copy()));
    // Hidden because the page turned show_tray_icon off, and visible only because SetUp gave the
    // tray the id "main".
    EXPECT_FALSE(app.tray_.visible);
    EXPECT_TRUE(app.shortcuts_.registered.empty()) << "an unchanged shortcut must not touch the service";
}

// The page cannot change skipped_version or first_run_done: the live values win, while an ordinary
// field such as show_toast is still applied.
TEST_F(Commands, SaveKeepsTheLiveSkippedVersionAndFirstRunFlag) {
    state().settings.skipped_version = "2.0.0";
    state().settings.first_run_done = true;
    Json page = live_as_json();
    page["skipped_version"] = "";
    page["first_run_done"] = false;
    page["show_toast"] = false;
    Json answer = save(page);
    EXPECT_EQ(answer["skipped_version"], "2.0.0");
    EXPECT_EQ(answer["first_run_done"], true);
    EXPECT_EQ(answer["show_toast"], false);
    EXPECT_EQ(state().settings_copy().skipped_version, "2.0.0");
}

// The fake would refuse the current shortcut, so a successful save here shows that an unchanged
// shortcut skips registration entirely.
TEST_F(Commands, SaveWithTheSameShortcutNeverTouchesTheServiceEvenWhenItWouldRefuse) {
    app.shortcuts_.refuse["Control+Backquote"] = "taken";
    Json page = live_as_json();
    page["show_toast"] = false;
    save(page);
    EXPECT_TRUE(app.shortcuts_.registered.empty());
}

// The old shortcut is registered in the fake; after the save only the new one remains, so
// registration replaces rather than adds.
TEST_F(Commands, ANewShortcutIsRegisteredBeforeTheFileIsWritten) {
    app.shortcuts_.registered = {"Control+Backquote"};
    Json page = live_as_json();
    page["shortcut"] = "Alt+KeyS";
    EXPECT_EQ(save(page)["shortcut"], "Alt+KeyS");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Alt+KeyS"});
    EXPECT_EQ(state().settings_copy().shortcut, "Alt+KeyS");
}

// The refusal text is passed through unchanged, the old shortcut is registered again, no settings
// file appears and the live record is untouched.
TEST_F(Commands, ARefusedShortcutRegistersTheOldOneAgainAndChangesNothing) {
    app.shortcuts_.registered = {"Control+Backquote"};
    app.shortcuts_.refuse["Alt+KeyS"] = "the shortcut Alt+KeyS is already in use by another program";
    Json before = live_as_json();
    Json page = before;
    page["shortcut"] = "Alt+KeyS";
    page["show_toast"] = false;
    EXPECT_EQ(save_error(page), "the shortcut Alt+KeyS is already in use by another program");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(live_as_json(), before);
}

// An empty text fails parsing before anything is unregistered, so the old shortcut stays
// registered.
TEST_F(Commands, AnUnparsableShortcutIsRefusedWithTheInvalidShortcutText) {
    app.shortcuts_.registered = {"Control+Backquote"};
    Json page = live_as_json();
    page["shortcut"] = "";
    EXPECT_EQ(save_error(page), "invalid shortcut \"\": empty shortcut");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
}

// The new shortcut is registered first and the write then fails; the save must register the old
// one again and keep the live record. The error text comes from the file system, so only its
// presence is checked.
TEST_F(Commands, AFailedFileWriteRestoresTheOldShortcutAndKeepsTheLiveRecord) {
    block_settings_folder();
    app.shortcuts_.registered = {"Control+Backquote"};
    Json before = live_as_json();
    Json page = before;
    page["shortcut"] = "Alt+KeyS";
    std::string text = save_error(page);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_EQ(live_as_json(), before);
}

// Steps run in order: shortcut, file, start at login, tray. Here the third fails, so the file
// already exists while the live record and the shortcut are rolled back.
TEST_F(Commands, AFailedStartAtLoginChangeRestoresTheOldShortcut) {
    app.autostart_.fail_switch = true;
    app.shortcuts_.registered = {"Control+Backquote"};
    Json before = live_as_json();
    Json page = before;
    page["shortcut"] = "Alt+KeyS";
    page["autostart"] = true;
    EXPECT_EQ(save_error(page), "autostart failed");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_EQ(live_as_json(), before);
    EXPECT_TRUE(std::filesystem::exists(file())) << "the file step ran before the start-at-login step";
    EXPECT_TRUE(app.tray_.visible) << "later steps must not run";
}

// What the settings page shows beside the settings, and saves of a shortcut that is not registered.
class ShortcutNotice : public Commands {
protected:
    // Mirrors the state after a start whose shortcut could not be registered: the fake still
    // refuses it and the stored error matches the refusal.
    void SetUp() override {
        Commands::SetUp();
        // The start could not register the live shortcut: another program holds it.
        app.shortcuts_.refuse["Control+Backquote"] = "taken by another program";
        state().shortcut_error = "taken by another program";
    }
    Json notices() { return ok(json_call("settings_notices")); }
    // The shortcut notice text is the fixed prefix followed by the stored reason.
    Json shortcut_notice() {
        return Json::array(
            {Json{{"kind", "shortcut"}, {"text", "This shortcut is not active: taken by another program"}}});
    }
};

// A fresh state has no file problem, no shortcut error and no known tray host, so there are no
// notices.
TEST_F(Commands, NoticesAreEmptyWhenAllIsWell) { EXPECT_EQ(ok(json_call("settings_notices")), Json::array()); }

// With both problems set, the settings-file notice comes before the shortcut notice.
TEST_F(Commands, NoticesNameTheKeptSettingsFileAndTheInactiveShortcut) {
    state().settings_file_problem = "Brevix could not read its settings file (x).";
    state().shortcut_error = "taken";
    EXPECT_EQ(ok(json_call("settings_notices")),
              Json::parse(R"([{"kind":"settings-file","text":"Brevix could not read its settings file (x)."},
                              {"kind":"shortcut","text":"This shortcut is not active: taken"}])"));
}

// One route status the fake shortcut service reports, with the notices the page must then show;
// name becomes the test name.
struct RouteCase {
    const char* name;
    shell::ShortcutStatus status;
    Json notices;
};

class RouteNotice : public Commands, public ::testing::WithParamInterface<RouteCase> {};

// Only the program's own grab is silent; every other route yields one notice carrying the route
// name and the status text unchanged.
TEST_P(RouteNotice, NamesEveryRouteButTheProgramsOwnGrab) {
    app.shortcuts_.route = GetParam().status;
    EXPECT_EQ(ok(json_call("settings_notices")), GetParam().notices);
}

// The name generator uses each case's name field, so names must stay unique and valid as test
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Commands, RouteNotice,
    ::testing::Values(
        RouteCase{"grabbed", {shell::ShortcutRoute::grabbed, ""}, Json::array()},
        RouteCase{"desktop_binding",
                  {shell::ShortcutRoute::desktop_binding, "Settings > Keyboard"},
                  Json::parse(R"([{"kind":"shortcut-route","route":"desktop_binding","text":"Settings > Keyboard"}])")},
        RouteCase{
            "user_binding",
            {shell::ShortcutRoute::user_binding, "bindsym Ctrl+grave exec '/b' --capture"},
            Json::parse(
                R"([{"kind":"shortcut-route","route":"user_binding","text":"bindsym Ctrl+grave exec '/b' --capture"}])")},
        RouteCase{"unavailable",
                  {shell::ShortcutRoute::unavailable, "no portal"},
                  Json::parse(R"([{"kind":"shortcut-route","route":"unavailable","text":"no portal"}])")}),
    [](const ::testing::TestParamInfo<RouteCase>& p) { return std::string(p.param.name); });

// Only a tray known to have no host gives a notice; an unknown host (nullopt) is treated like a
// present one.
TEST_F(Commands, ATrayWithoutAHostIsANoticeAndAnUnknownOneIsNot) {
    app.tray_.host = true;
    EXPECT_EQ(ok(json_call("settings_notices")), Json::array());
    app.tray_.host = std::nullopt;
    EXPECT_EQ(ok(json_call("settings_notices")), Json::array());
    app.tray_.host = false;
    EXPECT_EQ(ok(json_call("settings_notices")), Json::parse(R"([{"kind":"no-tray","text":""}])"));
}

// With a stored shortcut error, saving the unchanged record tries the shortcut again; the refusal
// is answered as an error, nothing is written and the notice stays.
TEST_F(ShortcutNotice, SavingTheSameShortcutAgainIsNeverAnsweredAsSaved) {
    Json before = live_as_json();
    EXPECT_EQ(save_error(before), "taken by another program");
    EXPECT_EQ(notices(), shortcut_notice());
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(live_as_json(), before);
}

// A save with other changes succeeds and reaches the file even though the shortcut is still
// refused, so the notice remains.
TEST_F(ShortcutNotice, OtherChangesAreSavedAndTheNoticeStays) {
    Json page = live_as_json();
    page["show_toast"] = false;
    EXPECT_EQ(save(page)["show_toast"], false);
    EXPECT_EQ(read_settings_file().show_toast, false);
    EXPECT_EQ(notices(), shortcut_notice());
}

TEST_F(ShortcutNotice, ARetryThatWorksClearsTheNotice) {
    // With the refusal gone, re-saving the unchanged record registers the shortcut and clears the
    // stored error.
    app.shortcuts_.refuse.clear();  // the other program let it go
    Json page = live_as_json();
    EXPECT_EQ(save(page), page);
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
    EXPECT_EQ(notices(), Json::array());
}

// A new shortcut that registers clears the notice about the old one.
TEST_F(ShortcutNotice, ChangingToAShortcutThatWorksClearsTheNotice) {
    Json page = live_as_json();
    page["shortcut"] = "Alt+KeyS";
    EXPECT_EQ(save(page)["shortcut"], "Alt+KeyS");
    EXPECT_EQ(notices(), Json::array());
}

// Both the new shortcut and the attempt to register the old one again are refused, so the old
// notice stays.
TEST_F(ShortcutNotice, ARefusedChangeKeepsTheNoticeOfTheLiveShortcut) {
    app.shortcuts_.refuse["Alt+KeyS"] = "also taken";
    Json page = live_as_json();
    page["shortcut"] = "Alt+KeyS";
    EXPECT_EQ(save_error(page), "also taken");
    EXPECT_EQ(notices(), shortcut_notice()) << "the old shortcut could not be registered again either";
}

// The old shortcut was working, so registering it again after the refused change succeeds and
// leaves no notice.
TEST_F(Commands, ARefusedChangeAfterAWorkingShortcutLeavesNoNotice) {
    app.shortcuts_.registered = {"Control+Backquote"};
    app.shortcuts_.refuse["Alt+KeyS"] = "taken";
    Json page = live_as_json();
    page["shortcut"] = "Alt+KeyS";
    EXPECT_EQ(save_error(page), "taken");
    EXPECT_EQ(ok(json_call("settings_notices")), Json::array());
}

// A picked folder whose name is not valid UTF-8 is answered as null, the same as a cancelled
// dialog.
TEST_F(Commands, PickSaveDirTreatsAFolderNameThatIsNotUtf8AsACancel) {
    app.dialogs_.next_path = "/home/ada/\xff";
    EXPECT_EQ(ok(json_call("pick_save_dir")), nullptr);
    app.dialogs_.next_path = "/home/ada/shots";
    EXPECT_EQ(ok(json_call("pick_save_dir")), "/home/ada/shots");
}

TEST_F(Commands, ASaveFolderWithANulIsRefused) {
    Json page = live_as_json();
    // The length 16 takes every byte of the literal, including its terminator: 10 path characters,
    // the NUL, 4 more characters and the final NUL.
    page["save_dir"] = std::string("/tmp/shots\0/etc", 16);
    EXPECT_NE(save_error(page).find("cannot contain a NUL"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// setting is the page value, entry the fake's current start-at-login state, query_fails makes the
// fake's calls fail, and enables and disables are the expected change calls.
struct AutostartCase {
    bool setting;
    bool entry;
    bool query_fails;
    int enables, disables;
};

class AutostartSync : public Commands, public ::testing::WithParamInterface<AutostartCase> {};

// The entry is changed only when it disagrees with the setting; when the fake's calls fail, no
// change is made.
TEST_P(AutostartSync, ChangesTheEntryOnlyWhenItDisagrees) {
    const auto& c = GetParam();
    app.autostart_.enabled = c.entry;
    app.autostart_.fail_calls = c.query_fails;
    Json page = live_as_json();
    page["autostart"] = c.setting;
    save(page);
    EXPECT_EQ(app.autostart_.enable_calls, c.enables);
    EXPECT_EQ(app.autostart_.disable_calls, c.disables);
}

// Trace of the first case: setting on and entry off gives exactly one enable and no disable; the
// last two cases show that a failing query makes no change call.
INSTANTIATE_TEST_SUITE_P(
    Commands, AutostartSync,
    ::testing::Values(AutostartCase{true, false, false, 1, 0}, AutostartCase{true, true, false, 0, 0},
                      AutostartCase{false, true, false, 0, 1}, AutostartCase{false, false, false, 0, 0},
                      AutostartCase{true, false, true, 0, 0}, AutostartCase{false, true, true, 0, 0}),
    [](const ::testing::TestParamInfo<AutostartCase>& p) {
        const auto& c = p.param;
        // Builds names such as setting_on_entry_off_query_fails.
        return std::string(c.setting ? "setting_on" : "setting_off") + (c.entry ? "_entry_on" : "_entry_off") +
               (c.query_fails ? "_query_fails" : "");
    });

// Visibility is applied even when show_tray_icon did not change, so a tray hidden by other means
// comes back on save.
TEST_F(Commands, SaveAppliesTrayVisibilityOnEverySave) {
    Json page = live_as_json();
    page["show_tray_icon"] = true;
    app.tray_.visible = false;  // out of line, as if hidden elsewhere
    save(page);
    EXPECT_TRUE(app.tray_.visible);
}

// The dialog opens at the live folder and is owned by the calling window; the picked path is only
// answered, never stored. A fake with no next path answers null.
TEST_F(Commands, PickSaveDirOffersTheLiveFolderAndChangesNothing) {
    state().settings.save_dir = "/tmp/shots";
    EXPECT_EQ(ok(json_call("pick_save_dir")), nullptr);
    EXPECT_EQ(app.dialogs_.calls, std::vector<std::string>{"pick_folder:Choose screenshot folder:/tmp/shots"});
    EXPECT_EQ(app.dialogs_.owners, std::vector<std::string>{"settings"}) << "the calling window owns it";
    app.dialogs_.next_path = "/tmp/other";
    EXPECT_EQ(ok(json_call("pick_save_dir")), "/tmp/other");
    EXPECT_EQ(state().settings_copy().save_dir, "/tmp/shots");
}

// The opener is started with a list of arguments rather than a command line, and a failure to
// start it still answers null.
TEST_F(Commands, OpenWebsiteStartsTheUrlOpenerByArgumentListAndNeverFails) {
    EXPECT_EQ(ok(json_call("open_website")), nullptr);
    ASSERT_EQ(app.dialogs_.spawned.size(), 1u);
    EXPECT_EQ(app.dialogs_.spawned[0], (std::vector<std::string>{"xdg-open", "https://brevix.example/"}));
    app.dialogs_.spawn_error = "no such program";
    EXPECT_EQ(ok(json_call("open_website")), nullptr);
}

TEST_F(Commands, OpenSaveDirCreatesTheFolderAndOpensItsAddress) {
    auto folder = config_.dir() / "new" / "shots";
    state().settings.save_dir = folder.string();
    EXPECT_EQ(ok(json_call("open_save_dir")), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(app.dialogs_.spawned.size(), 1u);
    EXPECT_EQ(app.dialogs_.spawned[0].back(), "file://" + folder.string());
}

// A plain file where a folder should be makes creating the folder fail; that error is answered and
// nothing is started.
TEST_F(Commands, OpenSaveDirPassesTheFolderErrorUnchanged) {
    block_settings_folder();
    state().settings.save_dir = (config_.dir() / "Brevix" / "shots").string();
    EXPECT_FALSE(error(json_call("open_save_dir")).empty());
    EXPECT_TRUE(app.dialogs_.spawned.empty());
}

// The fixture's exit code starts at -1, so 0 shows that quit asked for a normal exit.
TEST_F(Commands, OpenSettingsBuildsTheWindowAndQuitAsksForExitZero) {
    EXPECT_EQ(ok(json_call("open_settings")), nullptr);
    EXPECT_NE(app.get_window("settings"), nullptr);
    EXPECT_EQ(ok(json_call("quit_app")), nullptr);
    EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
}  // namespace bx::testing
