#include "base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/files.h"

namespace bx {
namespace {

// The file is a dozen short lines.
constexpr std::size_t max_user_dirs_bytes = 1 << 20;

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

bool skip(std::string_view& text, std::string_view token) {
    if (!text.starts_with(token)) return false;
    text.remove_prefix(token.size());
    return true;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string home_dir() {
    std::string home = env_text("HOME");
    if (!home.empty()) return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
    return {};
}

namespace {

// The variable when it holds an absolute path, else the folder of that name in the home folder.
std::string xdg_base_dir(const char* variable, const char* in_home) {
    std::string dir = env_text(variable);
    if (!dir.empty() && dir.front() == '/') return dir;
    std::string home = home_dir();
    if (home.empty()) return {};
    return (std::filesystem::path(home) / in_home).string();
}

}  // namespace

std::string config_dir() { return xdg_base_dir("XDG_CONFIG_HOME", ".config"); }

std::string cache_dir() { return xdg_base_dir("XDG_CACHE_HOME", ".cache"); }

std::string user_dirs_entry(std::string_view line, std::string_view key, const std::string& home) {
    std::string_view l = line;
    skip_blanks(l);
    if (!skip(l, key)) return {};
    skip_blanks(l);
    if (!skip(l, "=")) return {};
    skip_blanks(l);
    if (!skip(l, "\"")) return {};
    const bool relative = skip(l, "$HOME");
    if (relative ? !l.empty() && l.front() != '/' && l.front() != '"' : l.empty() || l.front() != '/') return {};

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < l.size() && !closed; ++i) {
        if (l[i] == '\\' && i + 1 < l.size()) value += l[++i];
        else if (l[i] == '"') closed = true;
        else value += l[i];
    }
    if (!closed) return {};
    if (relative) {
        if (home.empty()) return {};
        while (!value.empty() && value.front() == '/') value.erase(value.begin());
        value = value.empty() ? home : (std::filesystem::path(home) / value).string();
    }
    return without_trailing_slashes(std::move(value));
}

std::string pictures_dir() {
    const std::string config = config_dir();
    if (config.empty()) return {};
    // Read within bounds: the settings' defaults come from here, and a FIFO or /dev/zero in its place must
    // not hold up the start.
    auto text = read_regular_file(std::filesystem::path(config) / "user-dirs.dirs", max_user_dirs_bytes);
    if (!text) return {};
    const std::string home = home_dir();
    std::string result;
    for (std::string_view rest = *text; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        // The last assignment wins, as the shell would source the file.
        if (std::string entry = user_dirs_entry(rest.substr(0, end), "XDG_PICTURES_DIR", home); !entry.empty())
            result = entry;
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Pointing the folder at $HOME disables it.
    if (!home.empty() && result == without_trailing_slashes(home)) return {};
    return result;
}

}  // namespace bx
