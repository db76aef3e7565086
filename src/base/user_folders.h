// The user's folders by the freedesktop rules, read afresh on every call so a changed environment or
// user-dirs.dirs counts at once.
#pragma once

#include <string>
#include <string_view>

namespace bx {

// $HOME, else the password database's home folder, else empty.
std::string home_dir();

// $XDG_CONFIG_HOME when absolute, else ~/.config, else empty.
std::string config_dir();

// $XDG_CACHE_HOME when absolute, else ~/.cache, else empty.
std::string cache_dir();

// XDG_PICTURES_DIR from <config>/user-dirs.dirs: empty when not set, disabled (pointing at $HOME) or
// unreadable.
std::string pictures_dir();

// The folder one user-dirs.dirs line assigns to `key` (`KEY="$HOME/Pictures"` or `KEY="/abs"`, with
// backslash escapes), trailing slashes dropped; empty when the line is anything else.
std::string user_dirs_entry(std::string_view line, std::string_view key, const std::string& home);

}  // namespace bx
