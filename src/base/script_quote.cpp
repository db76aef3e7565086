#include "base/script_quote.h"

#include <unicode/uchar.h>

#include <cstdio>

#include "base/utf8.h"

namespace bx {

namespace {

bool needs_escape(char32_t c) {
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_UNASSIGNED:
        case U_PRIVATE_USE_CHAR:
        case U_SURROGATE:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK: return true;
        case U_SPACE_SEPARATOR: return c != U' ';
        default: return false;
    }
}

// The next scalar; a byte that does not start a well-formed sequence becomes one U+FFFD on its own.
char32_t next_scalar(std::string_view text, std::size_t& i) {
    const std::size_t at = i;
    const char32_t c = utf8::next(text, i);
    // utf8::next gives U+FFFD both for a real encoded U+FFFD and for a bad sequence. Comparing the
    // consumed bytes with U+FFFD's own encoding tells the two apart, and only the bad case is
    // reset to step past exactly one byte.
    if (c == 0xFFFD && text.substr(at, i - at) != "\xEF\xBF\xBD") i = at + 1;
    return c;
}

}  // namespace

std::string quote_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_scalar(text, i);
        switch (c) {
            case U'"': out += "\\\""; continue;
            case U'\\': out += "\\\\"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            default: break;
        }
        if (needs_escape(c)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            utf8::append(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace bx
