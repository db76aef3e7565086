// Strict semantic versions: only a newer version is ever offered as an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bx {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated pre-release identifiers
    std::string build;             // ignored for precedence
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]" strictly: no "v", no leading zeros, all three numbers.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: <0, 0, >0. Build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);
std::string format_semver(const SemVer& v);

}  // namespace bx
