// UTF-8 as the program meets it: names and paths on Linux are bytes, shown and matched as Unicode text.
#pragma once

#include <string>
#include <string_view>

namespace bx::utf8 {

// Decodes one scalar at `i` and advances past it. An ill-formed sequence gives U+FFFD and skips its
// maximal valid prefix (at least one byte), the usual rule for lossy conversion.
inline char32_t next(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c0 = b(i);
    if (c0 < 0x80) {
        ++i;
        return c0;
    }
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c0 >= 0xC2 && c0 <= 0xDF) len = 2;
    else if (c0 == 0xE0) {
        len = 3;
        lo = 0xA0;
    } else if (c0 >= 0xE1 && c0 <= 0xEC) len = 3;
    else if (c0 == 0xED) {
        len = 3;
        hi = 0x9F;
    } else if (c0 >= 0xEE && c0 <= 0xEF) len = 3;
    else if (c0 == 0xF0) {
        len = 4;
        lo = 0x90;
    } else if (c0 >= 0xF1 && c0 <= 0xF3) len = 4;
    else if (c0 == 0xF4) {
        len = 4;
        hi = 0x8F;
    }
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        if (i + k >= s.size()) {
            i += k;
            return 0xFFFD;
        }
        const unsigned char ck = b(i + k);
        const bool ok = k == 1 ? (ck >= lo && ck <= hi) : (ck & 0xC0) == 0x80;
        if (!ok) {
            i += k;
            return 0xFFFD;
        }
        cp = (cp << 6) | (ck & 0x3F);
    }
    i += len;
    return cp;
}

inline void append(std::string& out, char32_t cp) {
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

inline bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (next(s, i) == 0xFFFD && !(i - at == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
    }
    return true;
}

inline std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) append(out, next(s, i));
    return out;
}

// Unicode's White_Space property.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline std::u32string scalars(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += next(s, i);
    return out;
}

}  // namespace bx::utf8
