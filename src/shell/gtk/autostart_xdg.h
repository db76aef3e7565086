// Start at login through an XDG autostart entry: $XDG_CONFIG_HOME/autostart/<identifier>.desktop (else
// ~/.config/autostart/...). Its Exec line starts the running executable (/proc/self/exe, resolved when
// the entry is written) with the login arguments, quoted by the freedesktop Desktop Entry rules. Enabling
// writes the entry through a temporary file renamed into place; disabling removes it; a present entry
// counts as enabled. Cannot: see a desktop's own switch that hides the entry (Hidden=, per-desktop
// keys), or start the program when the session ignores XDG autostart; refuses an executable path with a
// line break or bytes that are not UTF-8, which an entry cannot carry.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/gtk/factories.h"

namespace bx::shell::autostart {

// One argument as the Exec key's value holds it (argument quoting, then the key file's escapes).
Result<std::string> quote_exec_argument(std::string_view arg);
Result<std::string> exec_line(const std::string& program, const std::vector<std::string>& args);
std::filesystem::path entry_path(const std::string& identifier);
Result<std::string> entry_text(const std::string& product_name, const std::string& program,
                               const std::vector<std::string>& args);

}  // namespace bx::shell::autostart
