// The shortcut setting in the forms other programs read: the portal's trigger, GNOME's accelerator and
// sway's binding line, the key names against the US layout itself, and the command a binding runs.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/wayland/accelerator_forms.h"

namespace bx::shell {
namespace {

// A parse failure is recorded but does not end the test, and the default Accelerator lets the
// comparisons report as well.
Accelerator parsed(const std::string& text) {
    auto a = parse_accelerator(text);
    EXPECT_TRUE(a) << a.error();
    return a ? *a : Accelerator{};
}

struct FormsCase {
    const char* name;
    const char* text;
    const char* portal;
    const char* gnome;
    const char* sway;
};

class Forms : public ::testing::TestWithParam<FormsCase> {};

// All three forms must be produced before any of them is compared.
TEST_P(Forms, WriteTheShortcutAsEachReaderExpects) {
    const auto& c = GetParam();
    const Accelerator a = parsed(c.text);
    auto portal = portal_trigger(a);
    auto gnome = gnome_accelerator(a);
    auto sway = sway_keys(a);
    ASSERT_TRUE(portal && gnome && sway);
    EXPECT_EQ(*portal, c.portal);
    EXPECT_EQ(*gnome, c.gnome);
    EXPECT_EQ(*sway, c.sway);
}

// The modifiers come out in a fixed order whatever the input order: Super+Alt+Shift+Control gives
// CTRL+SHIFT+ALT+LOGO. Numpad7 gives KP_Home, its first level, and PageDown gives Next.
INSTANTIATE_TEST_SUITE_P(
    Wayland, Forms,
    ::testing::Values(
        FormsCase{"default", "Control+Backquote", "CTRL+grave", "<Control>grave", "Ctrl+grave"},
        FormsCase{"letter", "Control+Shift+KeyS", "CTRL+SHIFT+s", "<Control><Shift>s", "Ctrl+Shift+s"},
        FormsCase{"digit", "Alt+Digit1", "ALT+1", "<Alt>1", "Alt+1"},
        FormsCase{"function_key_alone", "F9", "F9", "F9", "F9"},
        FormsCase{"print_screen", "Control+PrintScreen", "CTRL+Print", "<Control>Print", "Ctrl+Print"},
        FormsCase{"every_modifier_in_order", "Super+Alt+Shift+Control+Space", "CTRL+SHIFT+ALT+LOGO+space",
                  "<Control><Shift><Alt><Super>space", "Ctrl+Shift+Alt+Mod4+space"},
        FormsCase{"escape_with_a_modifier", "Shift+Escape", "SHIFT+Escape", "<Shift>Escape", "Shift+Escape"},
        FormsCase{"numpad_first_level", "Control+Numpad7", "CTRL+KP_Home", "<Control>KP_Home", "Ctrl+KP_Home"},
        FormsCase{"punctuation", "Control+BracketLeft", "CTRL+bracketleft", "<Control>bracketleft", "Ctrl+bracketleft"},
        FormsCase{"page_down", "Alt+PageDown", "ALT+Next", "<Alt>Next", "Alt+Next"}),
    [](const ::testing::TestParamInfo<FormsCase>& p) { return std::string(p.param.name); });

// IntlYen parses, yet all three forms fail with the same message.
TEST(Forms, AKeyTheUsLayoutLeavesEmptyHasNoFormAndSaysSo) {
    const Accelerator a = parsed("Control+IntlYen");
    for (const auto& r : {portal_trigger(a), gnome_accelerator(a), sway_keys(a)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "the key IntlYen has no name that the desktop's shortcut settings read");
    }
}

// The table is the US layout's own: xkbcommon's keymap for it gives each physical key's first level.
TEST(Forms, EveryKeyIsNamedAsTheUsLayoutNamesItsFirstLevel) {
    // Each xkb object is released through its own unref by unique_ptr.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    ASSERT_TRUE(context);
    const xkb_rule_names us{"evdev", "pc105", "us", nullptr, nullptr};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &us, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    ASSERT_TRUE(keymap) << "xkeyboard-config's US layout";
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(keymap.get()), xkb_state_unref);
    int named = 0;
    for (const auto& key : physical_keys()) {
        // XKB keycodes are evdev codes plus 8. With no modifiers pressed, the state yields the
        // first level.
        const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), static_cast<xkb_keycode_t>(key.evdev + 8));
        auto ours = us_keysym(key.code);
        // Where the US layout leaves a key empty, our table must have no name for it either.
        if (sym == XKB_KEY_NoSymbol) {
            EXPECT_FALSE(ours) << key.code;
            continue;
        }
        char name[64];
        xkb_keysym_get_name(sym, name, sizeof name);
        ASSERT_TRUE(ours) << key.code << " is " << name;
        EXPECT_EQ(*ours, name) << key.code;
        ++named;
    }
    // Guards against the loop passing with few or no keys compared.
    EXPECT_GT(named, 120);
}

// What GNOME makes of the accelerator: GTK's parser reads the same syntax as the keybinding's.
TEST(Forms, EveryGnomeAcceleratorParsesBackToTheKeyAndModifiers) {
    for (const auto& key : physical_keys()) {
        // All four modifiers are set so that the parsed mask check below covers each one.
        Accelerator a{mod_control | mod_shift | mod_alt | mod_super, std::string(key.code)};
        auto text = gnome_accelerator(a);
        if (!us_keysym(key.code)) continue;
        ASSERT_TRUE(text) << text.error();
        guint keyval = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(text->c_str(), &keyval, &mods);
        // The expected keyval is looked up from the same keysym name. The next check rules out
        // both sides being 0.
        EXPECT_EQ(keyval, gdk_keyval_from_name(std::string(*us_keysym(key.code)).c_str())) << *text;
        EXPECT_NE(keyval, 0u) << *text;
        // GDK_MOD1_MASK is where GTK puts Alt.
        EXPECT_EQ(mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK),
                  GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)
            << *text;
    }
}

// ---------------------------------------------------------------------------------------- the command

const std::vector<std::string> awkward_paths = {
    "/usr/bin/brevix",   "/opt/My Brevix/brevix", "/home/o'neil/bin/brevix", "/tmp/''/brevix",
    "/tmp/a\"b/brevix",  "/tmp/$HOME/brevix",     "/tmp/back\\slash/brevix", "/tmp/semi;colon &/brevix",
    "/tmp/*?[x]/brevix", "/tmp/`id`/brevix",      "/tmp/ä ö/brevix",
};

TEST(CaptureCommand, GLibReadsBackTheProgramAndTheFlag) {
    for (const auto& path : awkward_paths) {
        const std::string command = capture_command({path, "--capture"});
        gint argc = 0;
        gchar** argv = nullptr;
        GError* error = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, &error)) << command;
        // The words are copied before argv is freed.
        std::vector<std::string> words(argv, argv + argc);
        g_strfreev(argv);
        EXPECT_EQ(words, (std::vector<std::string>{path, "--capture"})) << command;
    }
}

TEST(CaptureCommand, TheShellReadsBackTheProgramAndTheFlag) {
    for (const auto& path : awkward_paths) {
        const std::string command = capture_command({path, "--capture"});
        // The command's words as the shell splits them, one a line (no path here holds a line break).
        const std::string script = "set -- " + command + "; printf '%s\\n' \"$@\"";
        const gchar* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        gchar* out = nullptr;
        gint status = 0;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                 nullptr, &status, nullptr));
        EXPECT_EQ(std::string(out), path + "\n--capture\n") << command;
        g_free(out);
    }
}

TEST(SwayBinding, IsOneConfigurationLineThatRunsTheProgram) {
    auto line = sway_binding_line(parsed("Control+Backquote"), {"/opt/My Brevix/it's/brevix", "--capture"});
    ASSERT_TRUE(line) << line.error();
    // The embedded quote closes the single quotes, is emitted inside double quotes and then
    // reopens them. The second call shows that a single word gets quoted with no flag added.
    EXPECT_EQ(*line, "bindsym Ctrl+grave exec '/opt/My Brevix/it'\"'\"'s/brevix' --capture");
    EXPECT_EQ(*sway_binding_line(parsed("Control+Backquote"), {"/usr/bin/brevix-capture"}),
              "bindsym Ctrl+grave exec '/usr/bin/brevix-capture'");
}

// The starter replaces the program and its flag only when it exists beside the program and is
// executable. A bare name never looks for a starter.
TEST(CaptureWords, TheStarterBesideTheProgramWhereItCanRun) {
    char folder_template[] = "/tmp/bx-capture-words-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template, program = folder + "/brevix", starter = folder + "/brevix-capture";
    EXPECT_EQ(capture_words(program), (std::vector<std::string>{program, "--capture"})) << "no starter";
    ASSERT_TRUE(g_file_set_contents(starter.c_str(), "", 0, nullptr));
    EXPECT_EQ(capture_words(program), (std::vector<std::string>{program, "--capture"})) << "not executable";
    ASSERT_EQ(chmod(starter.c_str(), 0755), 0);
    EXPECT_EQ(capture_words(program), std::vector<std::string>{starter});
    EXPECT_EQ(capture_words("brevix"), (std::vector<std::string>{"brevix", "--capture"})) << "a bare name";
    std::filesystem::remove_all(folder);
}

// A backslash, "$" and a newline are refused here, though capture_command accepts the first two.
TEST(SwayBinding, RefusesAPathThatSwaysReadingWouldChange) {
    for (std::string path : {"/tmp/back\\slash/brevix", "/tmp/$mod/brevix", "/tmp/new\nline/brevix"}) {
        auto line = sway_binding_line(parsed("Control+Backquote"), {path});
        ASSERT_FALSE(line) << *line;
        EXPECT_EQ(line.error(),
                  "the path of the program (" + path + ") has characters that sway's configuration would change");
    }
}

}  // namespace
}  // namespace bx::shell
