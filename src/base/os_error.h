// How a failed system call reads everywhere: "{message} (os error {code})".
#pragma once

#include <string>
#include <system_error>

namespace bx {

inline std::string os_error_text(int code) {
    std::string text = std::generic_category().message(code);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.pop_back();
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace bx
