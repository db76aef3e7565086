// Script-string quoting, the settings window, the tray menu and label, and the event handlers.
#include <gtest/gtest.h>

#include "base/script_quote.h"
#include "editor/editor.h"
#include "main/events.h"
#include "main/harness.h"
#include "main/settings_window.h"
#include "main/tray_menu.h"

namespace bx {
// Byte size of the embedded tray icon; zero means the icon is not in the build, and the tray tests
// then skip.
extern const std::size_t tray_icon_png_size;
}

namespace bx::testing {
namespace {

// --------------------------------------------------------------------------------------------- quoting

struct QuoteCase {
    const char* name;
    std::string in;
    std::string out;
};

class Quoting : public ::testing::TestWithParam<QuoteCase> {};

// The output always has double quotes around it; cases cover plain text, escapes, invisible
// characters and kept characters.
TEST_P(Quoting, WritesADoubleQuotedScriptString) { EXPECT_EQ(quote_script_string(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Script, Quoting,
    ::testing::Values(QuoteCase{"word", "about", "\"about\""}, QuoteCase{"empty", "", "\"\""},
                      QuoteCase{"double_quote", "a\"b", "\"a\\\"b\""}, QuoteCase{"backslash", "a\\b", "\"a\\\\b\""},
                      QuoteCase{"tab_cr_lf", "\t\r\n", "\"\\t\\r\\n\""},
                      QuoteCase{"nul", std::string("\0", 1), "\"\\u{0}\""},
                      // NUL before a digit must stay NUL, not become an octal escape.
                      QuoteCase{"nul_before_digit",
                                std::string("\0"
                                            "1",
                                            2),
                                "\"\\u{0}1\""},
                      QuoteCase{"c0_controls_and_delete", "\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
                      QuoteCase{"c1_control", "\xc2\x85", "\"\\u{85}\""},
                      QuoteCase{"combining_acute_accent", "e\xcc\x81", "\"e\\u{301}\""},
                      QuoteCase{"zero_width_space", "\xe2\x80\x8b", "\"\\u{200b}\""},
                      QuoteCase{"no_break_space", "\xc2\xa0", "\"\\u{a0}\""},
                      QuoteCase{"line_separator", "\xe2\x80\xa8", "\"\\u{2028}\""},
                      QuoteCase{"noncharacter", "\xef\xb7\x90", "\"\\u{fdd0}\""},
                      QuoteCase{"apostrophe", "it's", "\"it's\""}, QuoteCase{"e_acute", "\xc3\xa9", "\"\xc3\xa9\""},
                      QuoteCase{"space", "a b", "\"a b\""},
                      QuoteCase{"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      QuoteCase{"not_utf8", "\xff", "\"\xef\xbf\xbd\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& p) { return std::string(p.param.name); });

// ------------------------------------------------------------------------------------- settings window

class SettingsWindow : public AppFixture {};

// The new window gets every listed attribute and is focused once after the build.
TEST_F(SettingsWindow, IsBuiltWithItsAttributesAndFocused) {
    open_settings_window(app);
    ASSERT_EQ(app.created.size(), 1u);
    const auto& o = app.created[0];
    EXPECT_EQ(o.label, "settings");
    EXPECT_EQ(o.url, "index.html");
    EXPECT_EQ(o.title, "Brevix Settings");
    EXPECT_EQ(o.width, 700);
    EXPECT_EQ(o.height, 560);
    EXPECT_EQ(o.min_width, 640);
    EXPECT_EQ(o.min_height, 500);
    EXPECT_TRUE(o.resizable);
    EXPECT_TRUE(o.center);
    EXPECT_TRUE(o.decorations);
    EXPECT_FALSE(o.transparent);
    EXPECT_EQ(app.fake_window("settings")->focus_count, 1);
}

// A new window opened for a tab starts on that tab through the address fragment, so no script is
// needed.
TEST_F(SettingsWindow, ANewWindowForATabStartsOnItsFragment) {
    open_settings_window(app, "about");
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].url, "index.html#about");
    EXPECT_TRUE(app.fake_window("settings")->scripts.empty());
}

// An existing window is reused: the tab switch goes through the page hook, guarded so a page
// without the hook does nothing, and the window is restored, shown and focused. Without a tab no
// script runs.
TEST_F(SettingsWindow, AnExistingWindowSwitchesTabThroughTheHookAndComesForward) {
    open_settings_window(app);
    auto w = app.fake_window("settings");
    w->minimized = true;
    w->visible = false;
    w->focused = false;
    open_settings_window(app, "about");
    EXPECT_EQ(app.created.size(), 1u) << "never a second window";
    EXPECT_EQ(w->scripts, std::vector<std::string>{"window.__bxTab && window.__bxTab(\"about\")"});
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    open_settings_window(app);
    EXPECT_EQ(w->scripts.size(), 1u) << "no tab, no hook call";
}

// A failed build writes "settings window: " and the error as one line to stderr; nothing of the
// failure is kept, so the next request builds normally.
TEST_F(SettingsWindow, AFailedBuildWritesOneLineAndTheNextRequestTriesAgain) {
    app.window_error = "no display";
    ::testing::internal::CaptureStderr();
    open_settings_window(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "settings window: no display\n");
    app.window_error.clear();
    open_settings_window(app);
    EXPECT_NE(app.get_window("settings"), nullptr);
}

// Once destroyed, the label is free again, so the next request builds a second window with the tab
// in its address.
TEST_F(SettingsWindow, AfterTheWindowIsGoneAFreshOneIsBuilt) {
    open_settings_window(app);
    (void)app.fake_window("settings")->destroy();
    open_settings_window(app, "about");
    EXPECT_EQ(app.created.size(), 2u);
    EXPECT_EQ(app.created[1].url, "index.html#about");
}

// ------------------------------------------------------------------------------------------------ tray

struct LabelCase {
    const char* name;
    UpdateState state;
    std::optional<std::string> version;
    const char* label;
};

class LabelRule : public ::testing::TestWithParam<LabelCase> {};

// Only "available" with a version names the version; downloading and installing share one label
// whatever the version; every other state, including "available" without a version, gives the
// check label.
TEST_P(LabelRule, FollowsTheUpdateState) {
    EXPECT_EQ(update_menu_label_for(GetParam().state, GetParam().version), GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(
    Tray, LabelRule,
    ::testing::Values(LabelCase{"available", UpdateState::available, "2.0.1", "Update Available: v2.0.1\xe2\x80\xa6"},
                      LabelCase{"available_without_version", UpdateState::available, std::nullopt,
                                "Check for Updates\xe2\x80\xa6"},
                      LabelCase{"downloading", UpdateState::downloading, std::nullopt, "Installing Update\xe2\x80\xa6"},
                      LabelCase{"installing", UpdateState::installing, "2.0.1", "Installing Update\xe2\x80\xa6"},
                      LabelCase{"idle", UpdateState::idle, "2.0.1", "Check for Updates\xe2\x80\xa6"},
                      LabelCase{"checking", UpdateState::checking, std::nullopt, "Check for Updates\xe2\x80\xa6"},
                      LabelCase{"up_to_date", UpdateState::up_to_date, std::nullopt, "Check for Updates\xe2\x80\xa6"},
                      LabelCase{"error", UpdateState::error, std::nullopt, "Check for Updates\xe2\x80\xa6"},
                      LabelCase{"no_state", UpdateState::unset, std::nullopt, "Check for Updates\xe2\x80\xa6"}),
    [](const ::testing::TestParamInfo<LabelCase>& p) { return std::string(p.param.name); });

class TrayMenu : public AppFixture {
protected:
    // The skip inside this helper only returns from the helper; each caller then continues with an
    // ASSERT that the tray was built.
    void build() {
        if (tray_icon_png_size == 0) GTEST_SKIP() << "icons/32x32.png is not in this build";
        ASSERT_TRUE(build_tray(app));
    }
};

TEST_F(TrayMenu, IsBuiltWithItsIdTooltipItemsAndIcon) {
    build();
    EXPECT_EQ(app.tray_.id, "main");
    EXPECT_EQ(app.tray_.tooltip, "Brevix by brevix.example");
    // Separators appear as items with an empty id and text.
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& m : app.tray_.menu) {
        items.emplace_back(m.id, m.text);
        EXPECT_TRUE(m.enabled);
        EXPECT_TRUE(m.accelerator.empty());
    }
    EXPECT_EQ(items,
              (std::vector<std::pair<std::string, std::string>>{{"capture", "Capture Region"},
                                                                {"open-image", "Open Image in Editor\xe2\x80\xa6"},
                                                                {"", ""},
                                                                {"folder", "Open Screenshots Folder"},
                                                                {"settings", "Settings\xe2\x80\xa6"},
                                                                {"updates", "Check for Updates\xe2\x80\xa6"},
                                                                {"about", "About Brevix"},
                                                                {"", ""},
                                                                {"quit", "Quit Brevix"}}));
    EXPECT_EQ(app.tray_.icon_width, 32u);
    EXPECT_EQ(app.tray_.icon_height, 32u);
    ASSERT_TRUE(app.tray_.icon);
    // 32 × 32 pixels at four bytes each gives the 4096 bytes checked here.
    EXPECT_EQ(app.tray_.icon->size(), 4096u);
}

// The fake's build failure text is returned unchanged.
TEST_F(TrayMenu, AFailedTrayBuildIsReturned) {
    if (tray_icon_png_size == 0) GTEST_SKIP();
    app.tray_.fail_build = true;
    auto st = build_tray(app);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "tray failed");
}

// refresh_update_menu_label compares the new label with the last one it applied, not with the
// item's current text, so an equal label skips the update.
TEST_F(TrayMenu, TheUpdatesItemFollowsTheLabelAndUnchangedLabelsCostNothing) {
    build();
    // Answers the text of the updates item, or an empty string when there is no such item.
    auto text = [&] {
        for (const auto& m : app.tray_.menu)
            if (m.id == "updates") return m.text;
        return std::string();
    };
    refresh_update_menu_label(app, UpdateState::available, "2.0.1");
    EXPECT_EQ(text(), "Update Available: v2.0.1\xe2\x80\xa6");
    // With the item's text changed behind its back, an equal label must not touch it again.
    (void)app.tray_.set_item_text("updates", "sentinel");
    refresh_update_menu_label(app, UpdateState::available, std::string("2.0.1"));
    EXPECT_EQ(text(), "sentinel");
    refresh_update_menu_label(app, UpdateState::downloading, std::nullopt);
    EXPECT_EQ(text(), "Installing Update\xe2\x80\xa6");
    refresh_update_menu_label(app, UpdateState::error, std::nullopt);
    EXPECT_EQ(text(), "Check for Updates\xe2\x80\xa6");
}

// A label computed before the tray exists is remembered and used when the tray is built.
TEST_F(TrayMenu, ANewUpdatesItemStartsWithTheCurrentLabel) {
    refresh_update_menu_label(app, UpdateState::available, "3.1.0");
    build();
    for (const auto& m : app.tray_.menu)
        if (m.id == "updates") {
            EXPECT_EQ(m.text, "Update Available: v3.1.0\xe2\x80\xa6");
        }
}

TEST_F(TrayMenu, ItemsRunTheirActions) {
    tray_menu_handler(app, "settings");
    ASSERT_EQ(app.created.size(), 1u);
    EXPECT_EQ(app.created[0].url, "index.html");
    (void)app.fake_window("settings")->destroy();
    tray_menu_handler(app, "about");
    EXPECT_EQ(app.created.back().url, "index.html#about");
    tray_menu_handler(app, "quit");
    EXPECT_EQ(app.exit_code, 0);
}

// The folder is created and opened; a failure to start the opener is dropped without any message.
TEST_F(TrayMenu, FolderOpensTheLiveFolderAndDropsErrors) {
    auto folder = config_.dir() / "shots";
    state().settings.save_dir = folder.string();
    tray_menu_handler(app, "folder");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    ASSERT_EQ(app.dialogs_.spawned.size(), 1u);
    app.dialogs_.spawn_error = "no file manager";
    tray_menu_handler(app, "folder");
    EXPECT_TRUE(app.dialogs_.messages.empty());
}

// Tray ids must match exactly; application-menu ids, other case, trailing spaces and the empty id
// are ignored, so the exit code stays at the fixture's -1.
TEST_F(TrayMenu, UnknownIdsAndApplicationMenuIdsDoNothing) {
    for (const char* id : {"m-quit", "Quit", "quit ", "", "m-settings"}) tray_menu_handler(app, id);
    EXPECT_EQ(app.exit_code, -1);
    EXPECT_TRUE(app.created.empty());
}

// Left, right and middle clicks do nothing; only a left double click opens the settings.
TEST_F(TrayMenu, OnlyADoubleClickOpensTheSettings) {
    for (auto c : {TrayClick::left, TrayClick::right, TrayClick::middle}) tray_icon_handler(app, c);
    EXPECT_TRUE(app.created.empty());
    tray_icon_handler(app, TrayClick::double_left);
    EXPECT_NE(app.get_window("settings"), nullptr);
}

// This fixture does not set the tray id, so the first hide finds no tray "main" and changes
// nothing.
TEST_F(TrayMenu, VisibilityNeedsTheIcon) {
    app.tray_.visible = true;
    set_tray_visible(app, false);
    EXPECT_TRUE(app.tray_.visible) << "no icon \"main\": nothing to hide";
    app.tray_.id = "main";
    set_tray_visible(app, false);
    EXPECT_FALSE(app.tray_.visible);
    set_tray_visible(app, true);
    EXPECT_TRUE(app.tray_.visible);
}

// -------------------------------------------------------------------------------------- event handlers

class Events : public AppFixture {
protected:
    static WindowOptions labelled(const char* label) {
        WindowOptions o;
        o.label = label;
        return o;
    }
};

// The text is parsed before anything is unregistered, so a parse failure keeps the old
// registration.
TEST_F(Events, RegisterShortcutRefusesUnparsableTextsAndKeepsTheOldOne) {
    app.shortcuts_.registered = {"Control+Backquote"};
    auto st = register_shortcut(app, "");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "invalid shortcut \"\": empty shortcut");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});
}

// Registration clears every shortcut first, including Escape, and registering the same text again
// succeeds.
TEST_F(Events, RegisterShortcutReplacesEverythingIncludingEscape) {
    app.shortcuts_.registered = {"Control+Backquote", "Escape"};
    ASSERT_TRUE(register_shortcut(app, "Alt+KeyS"));
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Alt+KeyS"});
    ASSERT_TRUE(register_shortcut(app, "Alt+KeyS")) << "the same text again succeeds";
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Alt+KeyS"});
}

// Unlike a settings save, register_shortcut does not restore the old shortcut: after a refusal
// nothing is registered.
TEST_F(Events, ARefusedRegistrationLeavesNoShortcutAndPassesTheTextUnchanged) {
    app.shortcuts_.registered = {"Control+Backquote"};
    app.shortcuts_.refuse["Alt+KeyS"] = "taken";
    auto st = register_shortcut(app, "Alt+KeyS");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "taken");
    EXPECT_TRUE(app.shortcuts_.registered.empty());
}

// Only the exact lowercase "m-" prefix counts; the tray's bare "quit", "M-quit" and "m" do
// nothing, while m-settings, m-about and m-quit act.
TEST_F(Events, ApplicationMenuIds) {
    menu_event_handler(app, "quit");
    menu_event_handler(app, "M-quit");
    menu_event_handler(app, "m");
    EXPECT_EQ(app.exit_code, -1);
    menu_event_handler(app, "m-settings");
    EXPECT_EQ(app.created.back().url, "index.html");
    (void)app.fake_window("settings")->destroy();
    menu_event_handler(app, "m-about");
    EXPECT_EQ(app.created.back().url, "index.html#about");
    menu_event_handler(app, "m-quit");
    EXPECT_EQ(app.exit_code, 0);
}

// Any other "m-" id is forwarded, quoted, to the focused window only if it is an editor; "m-Quit"
// is not the quit id and is forwarded, and "m-" forwards an empty string.
TEST_F(Events, OtherMenuIdsGoToTheFocusedEditorOnly) {
    auto editor = std::static_pointer_cast<FakeWindow>(*app.create_window(labelled("editor-1")));
    auto other = std::static_pointer_cast<FakeWindow>(*app.create_window(labelled("editor-2")));
    auto settings = std::static_pointer_cast<FakeWindow>(*app.create_window(labelled("settings")));

    menu_event_handler(app, "m-zoom-in");  // nothing focused
    EXPECT_TRUE(editor->scripts.empty());

    editor->focused = true;
    menu_event_handler(app, "m-zoom-in");
    menu_event_handler(app, "m-Quit");
    menu_event_handler(app, "m-");
    menu_event_handler(app, "m-a\"b");
    EXPECT_EQ(editor->scripts,
              (std::vector<std::string>{
                  "window.__bxMenu && window.__bxMenu(\"zoom-in\")", "window.__bxMenu && window.__bxMenu(\"Quit\")",
                  "window.__bxMenu && window.__bxMenu(\"\")", "window.__bxMenu && window.__bxMenu(\"a\\\"b\")"}));
    EXPECT_TRUE(other->scripts.empty());

    editor->focused = false;
    settings->focused = true;
    menu_event_handler(app, "m-copy");
    // A focused settings window gets nothing, and the editor, no longer focused, keeps its four
    // scripts.
    EXPECT_EQ(editor->scripts.size(), 4u);
    EXPECT_TRUE(settings->scripts.empty());
}

// A second start with unknown arguments opens the settings; a later one reuses the window,
// restores and shows it, and focuses it again.
TEST_F(Events, ASecondStartBringsUpTheSettingsWindow) {
    single_instance_handler(app, {"brevix", "--autostart"}, "/");
    auto w = app.fake_window("settings");
    ASSERT_NE(w, nullptr);
    w->minimized = true;
    w->visible = false;
    single_instance_handler(app, {}, "/");
    EXPECT_EQ(app.created.size(), 1u);
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->focus_count, 2);
}

// The --capture flag begins a capture instead; while that grab runs, further starts with the flag
// are ignored.
TEST_F(Events, ASecondStartWithTheCaptureFlagCapturesInsteadOfShowingTheSettings) {
    single_instance_handler(app, {"/usr/bin/brevix", "--capture"}, "/");
    EXPECT_EQ(app.get_window("settings"), nullptr);
    EXPECT_EQ(captures_begun(), 1u);
    // The next one, while that grab runs, changes nothing: a key held down must not pile captures up.
    single_instance_handler(app, {"brevix", "--capture"}, "/");
    EXPECT_EQ(captures_begun(), 1u);
    EXPECT_EQ(app.get_window("settings"), nullptr);
}

// Each opening of the settings retries a shortcut that is not active and stores the latest reason
// or clears it on success.
TEST_F(Events, OpeningTheSettingsTriesAShortcutThatIsNotActiveAgain) {
    state().shortcut_error = "taken";
    app.shortcuts_.refuse["Control+Backquote"] = "still taken";
    open_settings_window(app);
    EXPECT_EQ(state().shortcut_error, "still taken") << "the page reads the latest reason";
    EXPECT_TRUE(app.shortcuts_.registered.empty());

    app.shortcuts_.refuse.clear();
    open_settings_window(app);  // brought forward: tried again all the same
    EXPECT_EQ(state().shortcut_error, "");
    EXPECT_EQ(app.shortcuts_.registered, std::vector<std::string>{"Control+Backquote"});

    // With no stored error the shortcut counts as active, so the registrations, Escape included,
    // are not touched.
    app.shortcuts_.registered = {"Escape", "Control+Backquote"};  // a selection is showing
    open_settings_window(app);
    EXPECT_EQ(app.shortcuts_.registered.size(), 2u) << "an active shortcut is left alone";
    EXPECT_TRUE(notifier().sent.empty()) << "the window says it; no notification";
}

// Repeating an unavailable status notifies once; a grabbed status clears the error, so the next
// unavailable status notifies again.
TEST_F(Events, ALaterUnavailableStatusIsToldOnceAndAWorkingOneClearsIt) {
    using shell::ShortcutRoute;
    shortcut_status_changed(app, {ShortcutRoute::unavailable, "the desktop refused the shortcut"});
    shortcut_status_changed(app, {ShortcutRoute::unavailable, "the desktop refused the shortcut"});
    EXPECT_EQ(state().shortcut_error, "the desktop refused the shortcut");
    ASSERT_EQ(notifier().sent.size(), 1u);
    EXPECT_NE(notifier().sent[0].text.find("the desktop refused the shortcut"), std::string::npos);

    shortcut_status_changed(app, {ShortcutRoute::grabbed, ""});
    EXPECT_EQ(state().shortcut_error, "");
    shortcut_status_changed(app, {ShortcutRoute::unavailable, "the desktop refused the shortcut"});
    EXPECT_EQ(notifier().sent.size(), 2u) << "a new failure is news again";
}

// The image session is dropped only by a destroyed event for the editor's exact label; other
// labels, a bare "editor" and other events leave it.
TEST_F(Events, ADestroyedEditorWindowFreesItsImageAndOtherLabelsAreLeftAlone) {
    PixelImage image{1, 1, std::make_shared<std::vector<std::uint8_t>>(4, 0)};
    auto opened = open_editor_window(app, image, 1, "shot.png");
    ASSERT_TRUE(opened) << opened.error();
    const std::string label = (*opened)->label();
    ASSERT_TRUE(find_editor_session(app, label));
    for (const char* other : {"settings", "editor", "overlay-1"})
        window_event_handler(app, other, WindowEvent::destroyed);
    std::string upper = label;
    // A label that differs only in its first character must not match.
    upper[0] = 'E';
    window_event_handler(app, upper, WindowEvent::destroyed);
    for (auto event : {WindowEvent::close_requested, WindowEvent::focused, WindowEvent::unfocused})
        window_event_handler(app, label, event);
    EXPECT_TRUE(find_editor_session(app, label)) << "only the destroyed event of an editor label drops the image";
    window_event_handler(app, label, WindowEvent::destroyed);
    EXPECT_FALSE(find_editor_session(app, label));
}

TEST_F(Events, ReleasesAreIgnored) {
    // A release must not start a capture (which would hide this focused settings window).
    open_settings_window(app);
    auto w = app.fake_window("settings");
    w->visible = true;
    w->focused = true;
    // The release must leave the window visible, showing no capture began.
    shortcut_handler(app, "Control+Backquote", ShortcutState::released);
    EXPECT_TRUE(w->visible);
}

}  // namespace
}  // namespace bx::testing
