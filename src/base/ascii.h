// ASCII letter case, independent of the locale: extensions, URL schemes and error texts are ASCII words.
#pragma once

#include <string>
#include <string_view>

namespace bx {

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace bx
