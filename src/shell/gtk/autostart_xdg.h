// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<desktop name>.desktop (else
// ~/.config/autostart/...), named and drawn like the installed launcher (same file name, Icon= its icon
// name). Its Exec line starts the running executable (/proc/self/exe, resolved when the entry is written,
// so an installed program's entry starts the installed program) with the login arguments, quoted by the
// freedesktop Desktop Entry rules. Enabling writes the entry through a temporary file renamed into place;
// disabling removes it; a present entry counts as enabled. An entry under the name earlier versions used
// counts too, and enabling or disabling removes it, so there are never two. Cannot: see a desktop's own
// switch that hides the entry (Hidden=, per-desktop keys), or start the program when the session ignores
// XDG autostart; refuses an executable path with a line break or bytes that are not UTF-8, which an
// entry cannot carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bx::shell {

struct AutostartEntry {
    std::string desktop_name;         // "brevix": the file <desktop_name>.desktop and its Icon=
    std::string product_name;         // Name=
    std::string former_desktop_name;  // "com.brevix.desktop": the file name earlier versions wrote
    std::vector<std::string> args;    // passed by the login start
};

namespace autostart {

// One argument as the Exec key's value holds it (argument quoting, then the key file's escapes).
Result<std::string> quote_exec_argument(std::string_view arg);
Result<std::string> exec_line(const std::string& program, const std::vector<std::string>& args);
std::filesystem::path entry_path(const std::string& desktop_name);
Result<std::string> entry_text(const AutostartEntry& entry, const std::string& program);
// The path /proc/self/exe names, read as `link` gives it: after the program's file was replaced (an
// update or a package upgrade while it runs), the file now at its path.
Result<std::string> program_path(const std::filesystem::path& link = "/proc/self/exe");

}  // namespace autostart
}  // namespace bx::shell
