/*
 * Checks how a name pattern becomes a file stem against a fixed clock: time, date and size tokens,
 * replacement of unsafe characters, trimming and the fallback stem, then the live-clock path and
 * the preview name that adds an extension.
 */
#include <gtest/gtest.h>

#include "output/file_name.h"

namespace bx {
namespace {

// 7 March 2025, 09:05:04.0678 local time.
constexpr LocalTime fixed{2025, 3, 7, 9, 5, 4, 67};

TEST(ExpandFileName, TokensSanitisingAndTrimming) {
    struct Case {
        const char* pattern;
        std::uint32_t w, h;
        const char* stem;
    };
    // Tokens are case-sensitive ({MM} month, {mm} minute), unknown or unclosed tokens stay
    // literal, and each unsafe or control character, tab and newline included, becomes one
    // underscore.
    const Case cases[] = {
        {"brevix-{yyyy}{MM}{dd}-{HH}{mm}{ss}", 1, 1, "brevix-20250307-090504"},
        {"{MM}-{mm}", 1, 1, "03-05"},
        {"{YYYY} {Ms} {x} {yyyy", 1, 1, "{YYYY} {Ms} {x} {yyyy"},
        {"%Y", 1, 1, "%Y"},
        {"{yyyy}{yy}", 1, 1, "202525"},
        {"{date} {time}", 1, 1, "2025-03-07 09-05-04"},
        {"{ms}", 1, 1, "067"},
        {"{w}x{h}", 1920, 1080, "1920x1080"},
        {"{w}{h}", 0, 4294967295u, "04294967295"},
        {"a/b:c", 1, 1, "a_b_c"},
        {"\\/:*?\"<>|", 1, 1, "_________"},
        {"shot.png", 1, 1, "shot.png"},
        {"...", 1, 1, "brevix"},
        {".hidden.", 1, 1, "hidden"},
        {"", 1, 1, "brevix"},
        {" . ", 1, 1, "brevix"},
        {". .", 1, 1, " "},
        {"name\t", 1, 1, "name_"},
        {"name\n", 1, 1, "name_"},
        {"name   ", 1, 1, "name"},
        {"name .", 1, 1, "name "},
        {". name .", 1, 1, " name "},
        {"\u00A0name\u3000", 1, 1, "name"},
        {"\u200Bname\u200B", 1, 1, "\u200Bname\u200B"},
        {"a\u0085b\u009Fc\x7F"
         "d",
         1, 1, "a_b_c_d"},
        {"Łódź Ā ünï", 1, 1, "Łódź Ā ünï"},
        {"{{yyyy}}", 1, 1, "{2025}"},
        {"{ss}|{time}", 1, 1, "04_09-05-04"},
    };
    // The cases show whitespace is trimmed from the ends first (U+00A0 and U+3000 too, not
    // U+200B), then dots, and an empty result becomes "brevix"; so " . " falls back while ". ."
    // leaves one space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(expand_file_name_at(c.pattern, c.w, c.h, fixed), c.stem);
    }
}

TEST(ExpandFileName, ClockEdges) {
    EXPECT_EQ(expand_file_name_at("{ms}", 1, 1, LocalTime{2025, 3, 7, 9, 5, 4, 0}), "000");
    // A year past four digits gets a plus sign and {yy} takes its last two digits; short years are
    // zero-padded to four.
    EXPECT_EQ(expand_file_name_at("{yyyy}-{yy}", 1, 1, LocalTime{10000, 1, 1, 0, 0, 0, 0}), "+10000-00");
    EXPECT_EQ(expand_file_name_at("{yyyy}{yy}", 1, 1, LocalTime{987, 1, 1, 0, 0, 0, 0}), "098787");
    EXPECT_EQ(expand_file_name_at("{date}_{time}", 1, 1, LocalTime{1999, 12, 31, 23, 59, 59, 999}),
              "1999-12-31_23-59-59");
}

TEST(ExpandFileName, ReadsTheLiveClock) {
    const std::string stem = expand_file_name("{yyyy}{MM}{dd}", 1, 1);
    ASSERT_EQ(stem.size(), 8u);
    EXPECT_EQ(stem.find_first_not_of("0123456789"), std::string::npos);
    // A lexicographic comparison, which on eight digits compares the year first.
    EXPECT_GE(stem, "2024");
}

TEST(PreviewFileName, Table) {
    struct Case {
        const char* pattern;
        const char* format;
        const char* name;
    };
    // Blank patterns take the default stem; only the exact lowercase "jpg" gives .jpg and every
    // other format .png; {w}x{h} expands to 800x500.
    const Case cases[] = {
        {"", "png", "brevix-20250307-090504.png"},       {"  \t ", "png", "brevix-20250307-090504.png"},
        {"\u3000", "jpg", "brevix-20250307-090504.jpg"}, {"shot {w}x{h}", "png", "shot 800x500.png"},
        {"shot {w}x{h}", "jpg", "shot 800x500.jpg"},     {"shot {w}x{h}", "JPG", "shot 800x500.png"},
        {"shot {w}x{h}", "jpeg", "shot 800x500.png"},    {"shot {w}x{h}", "", "shot 800x500.png"},
        {"{yyyy}{MM}{dd}  ", "jpg", "20250307.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(preview_file_name_at(c.pattern, c.format, fixed), c.name);
    }
}

}  // namespace
}  // namespace bx
