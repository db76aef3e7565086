/*
 * Tests the ASCII-only case helpers. Only A–Z and a–z change case or count as letters. Punctuation
 * next to the letter ranges and non-ASCII bytes pass through unchanged, and such bytes never
 * compare equal merely by case.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace bx {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
    // Bytes of other scripts pass untouched, whatever the locale would make of them.
    EXPECT_EQ(ascii_lower("PNG.Jpg-@[`{\xC3\x89\xC9"), "png.jpg-@[`{\xC3\x89\xC9");
    EXPECT_EQ(ascii_upper('q'), 'Q');
    EXPECT_EQ(ascii_upper('{'), '{');
    EXPECT_TRUE(is_ascii_letter('z'));
    EXPECT_FALSE(is_ascii_letter('\xC9'));
}

TEST(Ascii, EqualIgnoringCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // '@' and '`' differ by the same 0x20 as 'A' and 'a', so a fold that only flips that bit would
    // call them equal.
    const Case cases[] = {
        {"Control", "control", true}, {"KEYA", "KeyA", true}, {"", "", true},
        {"Ctrl", "Control", false},   {"@", "`", false},      {"\xC3\x89", "\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_equal_ignore_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace bx
