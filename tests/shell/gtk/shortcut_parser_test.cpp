// The accelerator parser: every text the settings page records, aliases, and refusals with their reasons.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "shell/gtk/accelerator.h"

namespace bx::shell {
namespace {

// One text the parser must accept, with the modifier bits it should yield (an OR of the mod_
// flags, 0 for a bare key) and the physical key code it names.
struct Good {
    const char* text;
    std::uint32_t modifiers;
    const char* code;
};

class Accepted : public ::testing::TestWithParam<Good> {};

// Compares the modifier set as a whole, so an extra or a missing flag fails, and the key code as a
// string.
TEST_P(Accepted, ParsesToModifiersAndPhysicalKey) {
    auto parsed = parse_accelerator(GetParam().text);
    // Stops on a refusal and shows the parser's reason, so the dereferences below only ever touch
    // a successful result.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->modifiers, GetParam().modifiers);
    EXPECT_EQ(parsed->code, GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, Accepted,
    ::testing::Values(
        Good{"Control+Backquote", mod_control, "Backquote"},
        Good{"Control+Shift+KeyS", mod_control | mod_shift, "KeyS"}, Good{"Alt+Digit1", mod_alt, "Digit1"},
        Good{"F9", 0, "F9"}, Good{"F12", 0, "F12"}, Good{"F24", 0, "F24"}, Good{"PrintScreen", 0, "PrintScreen"},
        Good{"Control+PrintScreen", mod_control, "PrintScreen"}, Good{"Super+KeyA", mod_super, "KeyA"},
        Good{"Control+Shift+Alt+Super+KeyZ", mod_control | mod_shift | mod_alt | mod_super, "KeyZ"},
        Good{"Control+Minus", mod_control, "Minus"}, Good{"Control+Equal", mod_control, "Equal"},
        Good{"Control+BracketLeft", mod_control, "BracketLeft"}, Good{"Control+Backslash", mod_control, "Backslash"},
        Good{"Control+Quote", mod_control, "Quote"}, Good{"Control+Slash", mod_control, "Slash"},
        Good{"Control+Space", mod_control, "Space"}, Good{"Control+Enter", mod_control, "Enter"},
        Good{"Control+Tab", mod_control, "Tab"}, Good{"Control+Backspace", mod_control, "Backspace"},
        Good{"Control+ArrowUp", mod_control, "ArrowUp"}, Good{"Control+ArrowRight", mod_control, "ArrowRight"},
        Good{"Control+Numpad1", mod_control, "Numpad1"}, Good{"Control+NumpadAdd", mod_control, "NumpadAdd"},
        Good{"Control+Delete", mod_control, "Delete"}, Good{"Shift+Escape", mod_shift, "Escape"},
        Good{"Escape", 0, "Escape"},
        // Aliases, letter case and blanks are the parser's own leniency.
        Good{"ctrl+keya", mod_control, "KeyA"}, Good{" Control + Backquote ", mod_control, "Backquote"},
        Good{"Meta+KeyA", mod_super, "KeyA"}, Good{"Option+KeyA", mod_alt, "KeyA"},
        Good{"CmdOrCtrl+KeyA", mod_control, "KeyA"}),
    // The text itself, each run of signs and blanks written as one underscore.
    [](const ::testing::TestParamInfo<Good>& p) {
        // Test names may hold only letters, digits and underscores and must differ per case: "
        // Control + Backquote " becomes _Control_Backquote_ while "Control+Backquote" becomes
        // Control_Backquote, so the padded variant keeps a name of its own.
        std::string name;
        for (const char* c = p.param.text; *c; ++c) {
            // The cast keeps bytes above 127 from reaching isalnum as negative values, which it
            // does not accept.
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
            else if (name.empty() || name.back() != '_') name += '_';
        }
        return name;
    });

// One text the parser must refuse: a fixed test name, the text, and the exact reason, compared
// word for word.
struct Bad {
    const char* name;
    const char* text;
    const char* error;
};

class Refused : public ::testing::TestWithParam<Bad> {};

TEST_P(Refused, SaysWhatIsWrong) {
    auto parsed = parse_accelerator(GetParam().text);
    // Asserted first so that error() is only read from a failed result.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Parser, Refused,
    ::testing::Values(Bad{"empty", "", "the shortcut is empty"}, Bad{"blank", "  ", "the shortcut is empty"},
                      Bad{"modifier_only", "Control", "no key after the modifiers"},
                      Bad{"trailing_plus", "Control+", "an empty part between \"+\" signs"},
                      Bad{"leading_plus", "+KeyA", "an empty part between \"+\" signs"},
                      Bad{"unknown_name", "Control+Nope", "unknown key \"Nope\""},
                      Bad{"unknown_character", "Control+`", "unknown key \"`\""},
                      Bad{"two_keys", "Control+KeyA+KeyB", "more than one key (\"KeyA\" and \"KeyB\")"},
                      Bad{"modifier_after_key", "KeyA+Control", "the modifier \"Control\" comes after the key"},
                      Bad{"modifier_twice", "Control+Ctrl+KeyA", "the modifier \"Ctrl\" is given twice"}),
    [](const ::testing::TestParamInfo<Bad>& p) { return std::string(p.param.name); });

TEST(Parser, EveryRecordableLetterDigitAndFunctionKeyIsKnown) {
    // Builds each text from a counter, Control+KeyA through Control+KeyZ, Control+Digit0 through
    // 9, bare F1 through F24 and Alt+Numpad0 through 9; the streamed counter names the one that
    // fails.
    for (char c = 'A'; c <= 'Z'; ++c) EXPECT_TRUE(parse_accelerator(std::string("Control+Key") + c)) << c;
    for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(parse_accelerator(std::string("Control+Digit") + c)) << c;
    for (int n = 1; n <= 24; ++n) EXPECT_TRUE(parse_accelerator("F" + std::to_string(n))) << n;
    for (int n = 0; n <= 9; ++n) EXPECT_TRUE(parse_accelerator("Alt+Numpad" + std::to_string(n))) << n;
}

// physical_keys() must map one to one: each code, each xkb name and each evdev number may appear
// once, or a lookup in either direction would have two answers.
TEST(Parser, KeyTableHasNoDuplicateCodesOrKeycodes) {
    std::set<std::string_view> codes, names;
    std::set<int> evdev;
    for (const auto& key : physical_keys()) {
        EXPECT_TRUE(codes.insert(key.code).second) << key.code;
        EXPECT_TRUE(names.insert(key.xkb_name).second) << key.xkb_name;
        EXPECT_TRUE(evdev.insert(key.evdev).second) << key.code;
        // An X keycode is the evdev number plus 8, so evdev 247 is the highest that still fits in
        // 255.
        EXPECT_LE(key.evdev + 8, 255) << key.code;  // X keycodes are 8-bit
    }
}

}  // namespace
}  // namespace bx::shell
