#include "base/script_quote.h"

#include <glib.h>

#include <cstdio>

namespace bx {

namespace {

bool needs_escape(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK: return true;
        case G_UNICODE_SPACE_SEPARATOR: return c != U' ';
        default: return false;
    }
}

void append_utf8(std::string& out, gunichar c) {
    char buf[6];
    int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string quote_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        gunichar c = *p == '\0' ? 0 : g_utf8_get_char_validated(p, end - p);
        std::size_t len;
        if (*p == '\0') {
            len = 1;
        } else if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            c = 0xFFFD;  // not UTF-8: one byte becomes one replacement character
            len = 1;
        } else {
            len = static_cast<std::size_t>(g_utf8_next_char(p) - p);
        }
        p += len;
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
            append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

}  // namespace bx
