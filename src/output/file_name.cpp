/*
 * Turns a file-name template into a stem: each brace token becomes part of one LocalTime reading
 * or of the image size, every character a file name cannot hold becomes '_', and white space and
 * then dots are trimmed from both ends. local_time_now takes the reading, and the `_at` variants
 * take one that is given, so every token of an expansion shows the same instant. The preview adds
 * an extension to the stem of a fixed 800 × 500 image.
 */
#include "output/file_name.h"

#include <time.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/settings.h"
#include "base/utf8.h"

namespace bx {
namespace {

// The nine reserved punctuation characters, the C0 controls, and DEL together with the C1 controls
// (0x7F..0x9F).
bool is_replaced(char32_t c) {
    switch (c) {
        case U'\\':
        case U'/':
        case U':':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|': return true;
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Replaced values are not scanned again within one call. When the token never occurs, `from` stays
// 0 and the text is left as it is.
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

// Years 0..9999 get four digits, later years a '+' sign, and earlier ones a '-' and at least four
// digits: 12345 gives "+12345" and -5 gives "-0005".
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
    // If the local conversion fails, UTC is used; if both fail, LocalTime's defaults (1970-01-01
    // 00:00:00.000) remain.
    if (localtime_r(&now.tv_sec, &parts) || gmtime_r(&now.tv_sec, &parts)) {
        t.year = static_cast<long long>(parts.tm_year) + 1900;
        t.month = parts.tm_mon + 1;
        t.day = parts.tm_mday;
        t.hour = parts.tm_hour;
        t.minute = parts.tm_min;
        t.second = parts.tm_sec;
        // Nanoseconds are truncated to milliseconds: 999999999 ns gives 999.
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
    // The remainder keeps a value of 1000 or more to three digits.
    std::snprintf(ms, sizeof ms, "%03d", t.millisecond % 1000);
    // {yy} is the year modulo 100, kept non-negative: for 2025 it gives 25, and for -1 it gives
    // (-1 + 100) % 100 = 99.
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
    // Tokens are replaced in table order over the whole text. Every value holds only digits, '+'
    // and '-', so no later token can arise inside an earlier value.
    for (const auto& [token, value] : tokens) replace_all(text, token, value);

    // Replacing on decoded scalars keeps or replaces a multi-byte character whole.
    std::u32string chars = utf8::scalars(text);
    for (char32_t& c : chars)
        if (is_replaced(c)) c = U'_';

    std::size_t begin = 0, end = chars.size();
    while (begin < end && utf8::is_white_space(chars[begin])) ++begin;
    while (end > begin && utf8::is_white_space(chars[end - 1])) --end;
    while (begin < end && chars[begin] == U'.') ++begin;
    while (end > begin && chars[end - 1] == U'.') --end;
    // A stem that is empty after trimming, such as "..." or "  ", falls back to "brevix".
    if (begin == end) return "brevix";

    std::string stem;
    stem.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) utf8::append(stem, chars[i]);
    return stem;
}

std::string expand_file_name(std::string_view pattern, std::uint32_t width, std::uint32_t height) {
    return expand_file_name_at(pattern, width, height, local_time_now());
}

std::string preview_file_name_at(std::string_view pattern, std::string_view format, const LocalTime& time) {
    // A blank pattern previews the default template, not the "brevix" fallback.
    std::string_view tmpl = is_blank(pattern) ? std::string_view(default_filename_pattern) : pattern;
    std::string name = expand_file_name_at(tmpl, 800, 500, time);
    // Any other format, "jpeg" and "JPG" included, previews with ".png".
    name += format == "jpg" ? ".jpg" : ".png";
    return name;
}

std::string preview_file_name(std::string_view pattern, std::string_view format) {
    return preview_file_name_at(pattern, format, local_time_now());
}

}  // namespace bx
