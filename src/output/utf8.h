// UTF-8 helpers of the output area: names on Linux are bytes, shown and matched as Unicode text.
#pragma once

#include <string>
#include <string_view>

namespace bx::utf8 {

// Decodes one scalar at `i` and advances past it. An ill-formed sequence gives U+FFFD and skips its
// maximal valid prefix (at least one byte), the usual rule for lossy conversion.
char32_t next(std::string_view s, std::size_t& i);
void append(std::string& out, char32_t cp);
bool valid(std::string_view s);
std::string lossy(std::string_view s);
std::u32string scalars(std::string_view s);

}  // namespace bx::utf8
