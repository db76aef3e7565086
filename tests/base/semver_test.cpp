/*
 * Checks that parse_semver accepts only strict three-part versions and that compare_semver orders
 * any two of them as -1, 0 or 1.
 */
#include <gtest/gtest.h>

#include "base/semver.h"

using bx::compare_semver;
using bx::parse_semver;

TEST(SemVer, RejectsLooseForms) {
    for (const char* text :
         {"v0.4.0", "0.4", "00.4.0", "0.4.0.1", "", "0.4.0-", "0.4.0-01", "0.4.0+", "1.2.x", "0.4.0-be ta", "-1.0.0"})
        EXPECT_FALSE(parse_semver(text)) << text;
    // Prerelease and build suffixes are accepted after a full core, and hyphens may appear inside
    // their identifiers.
    for (const char* text : {"0.3.1", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-rc-1+x"})
        EXPECT_TRUE(parse_semver(text)) << text;
}

TEST(SemVer, OrdersByPrecedence) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"0.4.0", "0.3.1", 1},
        {"0.3.1", "0.3.1", 0},
        {"0.3.1+b2", "0.3.1", 0},
        {"0.4.0-beta.1", "0.3.1", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"0.10.0", "0.9.9", 1},
        {"2.0.0", "10.0.0", -1},
    };
    // Each pair is also compared in reverse, where the sign must flip. Build metadata does not
    // affect the order, and numeric parts compare as numbers, so 0.10.0 is greater than 0.9.9.
    for (const auto& c : cases) {
        auto a = parse_semver(c.a), b = parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_semver(*a, *b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_semver(*b, *a), -c.expected) << c.b << " vs " << c.a;
    }
}
