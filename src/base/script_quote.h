// Writes a text as a double-quoted script string literal for the page hooks (`__bxTab`, `__bxMenu`).
#pragma once

#include <string>
#include <string_view>

namespace bx {

// Backslash before `"` and `\`; tab, CR, LF as \t, \r, \n; NUL as \u{0} (a bare \0 before a digit would
// read as an octal escape); other control, format, unassigned, private-use and separator characters
// (the ASCII space excepted) and combining marks as \u{hex}; everything else as it is. Bytes that are not
// UTF-8 are written as U+FFFD.
std::string quote_script_string(std::string_view text);

}  // namespace bx
