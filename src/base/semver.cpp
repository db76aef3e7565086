/*
 * Parses, orders and prints semantic versions. parse_semver peels the text from the right: first
 * the build after the first '+', then the pre-release after the first '-' of what is left, then
 * exactly three dot-separated numbers; any malformed part makes the whole parse fail.
 * compare_semver orders by the three numbers, then by the pre-release identifiers, and never looks
 * at the build. format_semver writes the fields back in the same layout.
 */
#include "base/semver.h"

#include <charconv>

namespace bx {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // Leading zeros are refused, though "0" alone passes; from_chars reports values above 2^64-1
    // as out of range, so "18446744073709551616" fails too.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Always yields at least one part: "" gives one empty part and "a..b" gives "a", "", "b", so an
// empty identifier reaches is_ident and is refused.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (!is_ident(id)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // The build has already been cut off, so a '-' inside it is not taken for a pre-release:
    // "1.0.0+x-y" gives build "x-y" and no pre-release.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!is_ident(id)) return std::nullopt;
            // "1.0.0-01" fails here, while "1.0.0-0a" passes because that identifier is not all
            // digits.
            if (is_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = is_digits(x), yn = is_digits(y);
        if (xn && yn) {
            // Equal-length digit strings then order correctly as text ("19" < "21"), and nothing
            // is converted, so identifiers too long for 64 bits still compare.
            if (int c = cmp(x.size(), y.size())) return c;  // no leading zeros, so longer is larger
            if (int c = x.compare(y)) return c < 0 ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
        } else if (int c = x.compare(y)) {
            return c < 0 ? -1 : 1;
        }
    }
    // Every shared identifier was equal, so the longer list ranks higher: 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return cmp(a.pre.size(), b.pre.size());
}

std::string format_semver(const SemVer& v) {
    std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    for (std::size_t i = 0; i < v.pre.size(); ++i) s += (i ? "." : "-") + v.pre[i];
    if (!v.build.empty()) s += "+" + v.build;
    return s;
}

}  // namespace bx
