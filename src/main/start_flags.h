// What a start's command line asks for: "--autostart" (the login entry: start quietly) and "--capture"
// (a desktop key binding: capture now, in the running instance or in one that starts for it). Either
// counts as the whole argument, byte for byte, anywhere on the line, the program's own path included.
#pragma once

#include <string>
#include <vector>

namespace bx {

inline constexpr const char* autostart_argument = "--autostart";
inline constexpr const char* capture_argument = "--capture";

struct StartFlags {
    bool autostart = false;
    bool capture = false;
};

StartFlags start_flags(const std::vector<std::string>& args);

}  // namespace bx
