#include "output/file_name.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "main/settings.h"

namespace bx {
namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_replaced(char32_t c) {
    switch (c) {
        case U'\\': case U'/': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Decodes one UTF-8 scalar at `i`, advancing it; an invalid sequence gives U+FFFD for one byte.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    if (c0 < 0x80) { ++i; return c0; }
    int len = c0 >= 0xF0 && c0 <= 0xF4 ? 4 : c0 >= 0xE0 ? (c0 <= 0xEF ? 3 : 0) : c0 >= 0xC2 ? 2 : 0;
    if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
    char32_t cp = c0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char ck = b(i + k);
        if ((ck & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (ck & 0x3F);
    }
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string to_scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += next_scalar(s, i);
    return out;
}

void replace_all(std::string& text, std::string_view token, const std::string& value) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(token, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        out += value;
        from = at + token.size();
    }
    if (from == 0) return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

std::string two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string year_text(long long y) {
    char buf[32];
    if (y > 9999) std::snprintf(buf, sizeof buf, "+%lld", y);
    else if (y >= 0) std::snprintf(buf, sizeof buf, "%04lld", y);
    else std::snprintf(buf, sizeof buf, "-%04lld", -y);
    return buf;
}

}  // namespace

LocalTime local_time_now() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    {
        // tzset is not thread-safe against itself; a changed zone is picked up on the next name.
        static std::mutex tz_mutex;
        std::lock_guard lock(tz_mutex);
        tzset();
    }
    struct tm parts {};
    LocalTime t;
    if (localtime_r(&now.tv_sec, &parts) || gmtime_r(&now.tv_sec, &parts)) {
        t.year = static_cast<long long>(parts.tm_year) + 1900;
        t.month = parts.tm_mon + 1;
        t.day = parts.tm_mday;
        t.hour = parts.tm_hour;
        t.minute = parts.tm_min;
        t.second = parts.tm_sec;
        t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    }
    return t;
}

std::string expand_file_name_at(std::string_view pattern, std::uint32_t width, std::uint32_t height,
                                const LocalTime& t) {
    std::string year = year_text(t.year);
    std::string month = two(t.month), day = two(t.day);
    std::string hour = two(t.hour), minute = two(t.minute), second = two(t.second);
    char ms[8];
    std::snprintf(ms, sizeof ms, "%03d", t.millisecond % 1000);
    const std::array<std::pair<std::string_view, std::string>, 12> tokens{{
        {"{yyyy}", year},
        {"{yy}", two(static_cast<int>(((t.year % 100) + 100) % 100))},
        {"{MM}", month},
        {"{dd}", day},
        {"{HH}", hour},
        {"{mm}", minute},
        {"{ss}", second},
        {"{ms}", ms},
        {"{date}", year + "-" + month + "-" + day},
        {"{time}", hour + "-" + minute + "-" + second},
        {"{w}", std::to_string(width)},
        {"{h}", std::to_string(height)},
    }};
    std::string text(pattern);
    for (const auto& [token, value] : tokens) replace_all(text, token, value);

    std::u32string chars = to_scalars(text);
    for (char32_t& c : chars)
        if (is_replaced(c)) c = U'_';

    std::size_t begin = 0, end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == U'.') ++begin;
    while (end > begin && chars[end - 1] == U'.') --end;
    if (begin == end) return "brevix";

    std::string stem;
    stem.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) append_utf8(stem, chars[i]);
    return stem;
}

std::string expand_file_name(std::string_view pattern, std::uint32_t width, std::uint32_t height) {
    return expand_file_name_at(pattern, width, height, local_time_now());
}

std::string preview_file_name_at(std::string_view pattern, std::string_view format, const LocalTime& time) {
    bool blank = true;
    for (char32_t c : to_scalars(pattern))
        if (!is_white_space(c)) { blank = false; break; }
    std::string_view tmpl = blank ? std::string_view(default_filename_pattern) : pattern;
    std::string name = expand_file_name_at(tmpl, 800, 500, time);
    name += format == "jpg" ? ".jpg" : ".png";
    return name;
}

std::string preview_file_name(std::string_view pattern, std::string_view format) {
    return preview_file_name_at(pattern, format, local_time_now());
}

}  // namespace bx
