#include "base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace bx {
namespace {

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

std::string config_dir() {
    std::string dir = env_text("XDG_CONFIG_HOME");
    if (!dir.empty() && dir.front() == '/') return dir;
    std::string home = home_dir();
    if (home.empty()) return {};
    return (std::filesystem::path(home) / ".config").string();
}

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
    std::ifstream in(std::filesystem::path(config) / "user-dirs.dirs", std::ios::binary);
    if (!in) return {};
    const std::string home = home_dir();
    std::string line, result;
    while (std::getline(in, line)) {
        // The last assignment wins, as the shell would source the file.
        if (std::string entry = user_dirs_entry(line, "XDG_PICTURES_DIR", home); !entry.empty()) result = entry;
    }
    // Pointing the folder at $HOME disables it.
    if (!home.empty() && result == without_trailing_slashes(home)) return {};
    return result;
}

}  // namespace bx
