// A fresh folder under /tmp and environment variables pointed into it for one test; both are put back
// (variables restored or unset, folder removed) by restore() or when it goes out of scope, so tests that
// read HOME, XDG_* or TMPDIR never meet the user's own.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace bx::testing {

class ScratchEnv {
public:
    ScratchEnv() = default;
    ScratchEnv(const ScratchEnv&) = delete;
    ScratchEnv& operator=(const ScratchEnv&) = delete;
    ~ScratchEnv() { restore(); }

    // Makes /tmp/<prefix>-XXXXXX; false when it cannot.
    bool make_root(const std::string& prefix) {
        std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return false;
        root_ = tmpl;
        return true;
    }

    // Sets `name`, remembering the value it had before the first change.
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }

    // HOME at the folder; XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME at data/, cache/ and config/ in it.
    void set_home_here() {
        set("HOME", root_);
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_CACHE_HOME", root_ / "cache");
        set("XDG_CONFIG_HOME", root_ / "config");
    }

    void restore() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        saved_.clear();
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            root_.clear();
        }
    }

    const std::filesystem::path& root() const { return root_; }

private:
    void remember(const std::string& name) {
        for (const auto& s : saved_)
            if (s.first == name) return;
        const char* v = std::getenv(name.c_str());
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }

    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace bx::testing
