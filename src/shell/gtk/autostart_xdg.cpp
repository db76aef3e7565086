// The XDG autostart entry behind the start-at-login service (see the header).
#include "shell/gtk/autostart_xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include "base/command_line.h"
#include "base/files.h"
#include "base/os_error.h"
#include "base/user_folders.h"
#include "base/utf8.h"
#include "shell/gtk/factories.h"

namespace bx::shell {
namespace autostart {
namespace {

// The key file's own escapes, applied after the argument quoting.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Only backslash, tab and carriage return are rewritten; a tab, for example, becomes a
        // backslash followed by t. A newline passes through unchanged, so quote_exec_argument
        // refuses it beforehand and entry_text's one_line replaces it afterwards.
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// When config_dir gives an empty string, the entry goes under a relative ".config", which is
// resolved against the process's current directory at the time of the call.
std::string autostart_config_dir() {
    std::string dir = config_dir();
    return dir.empty() ? ".config" : dir;
}

// Removes one entry file; an absent one is no failure.
Status remove_entry(const std::filesystem::path& path) {
    // ENOTDIR also counts as absent, since no entry can exist below a path component that is not a
    // directory. Any other errno, such as EACCES, is reported with its system text.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return fail(os_error_text(errno));
    return {};
}

Result<bool> entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    // lstat rather than stat, so a dangling symbolic link at the entry's path still counts as
    // present, and so as enabled.
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error_text(errno));
}

class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(AutostartEntry entry) : entry_(std::move(entry)) {}

    // The program path and the entry text are worked out before the disk is touched, so an
    // argument that cannot be quoted changes nothing. After that the directory is created and the
    // file is replaced with mode 0644. The former entry is removed only once that write has
    // succeeded, so a failed write never loses an existing former entry.
    Status enable() override {
        auto program = program_path();
        if (!program) return fail(program.error());
        auto text = entry_text(entry_, *program);
        if (!text) return fail(text.error());
        auto path = entry_path(entry_.desktop_name);
        std::error_code ec;
        // create_directories also succeeds when the directories already exist; only a real failure
        // sets ec.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(os_error_text(ec.value()));
        if (auto st = write_file_replacing(path, *text, 0644); !st) return st;
        return remove_former();
    }

    // Removes the current entry first and stops if that fails, leaving the former entry in place.
    // Absent files are not errors, so disabling twice succeeds.
    Status disable() override {
        if (auto st = remove_entry(entry_path(entry_.desktop_name)); !st) return st;
        return remove_former();
    }

    Result<bool> is_enabled() override {
        auto present = entry_exists(entry_path(entry_.desktop_name));
        // The first answer is returned unless it is a definite "absent" and a distinct former name
        // exists; only then is the former file checked. Example: no file under desktop_name but
        // one under former_desktop_name gives true.
        if (!present || *present || !has_former()) return present;
        return entry_exists(entry_path(entry_.former_desktop_name));
    }

private:
    // A former name equal to the current one is ignored, so remove_former can never delete the
    // entry that enable just wrote.
    bool has_former() const {
        return !entry_.former_desktop_name.empty() && entry_.former_desktop_name != entry_.desktop_name;
    }
    Status remove_former() const {
        return has_former() ? remove_entry(entry_path(entry_.former_desktop_name)) : Status{};
    }

    AutostartEntry entry_;
};

}  // namespace

Result<std::string> quote_exec_argument(std::string_view arg) {
    if (arg.find('\n') != std::string_view::npos)
        return fail("a start-at-login entry cannot hold a line break: \"" + std::string(arg) + "\"");
    if (!utf8::valid(arg)) return fail("a start-at-login entry cannot hold text that is not UTF-8");
    constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';  // a lone % would start a field code
    }
    if (quote) out += '"';
    return escape_value(out);
}

// The line break in the program's path is tested here so that the message names the path; the
// program is then quoted like any argument. Each argument follows after one space, and the first
// argument that fails makes the whole line fail.
Result<std::string> exec_line(const std::string& program, const std::vector<std::string>& args) {
    if (program.find('\n') != std::string::npos)
        return fail("the program's path holds a line break, so it cannot start at login: \"" + program + "\"");
    auto line = quote_exec_argument(program);
    if (!line) return fail(line.error());
    std::string out = *line;
    for (const auto& a : args) {
        auto q = quote_exec_argument(a);
        if (!q) return fail(q.error());
        out += ' ';
        out += *q;
    }
    return out;
}

// Each call goes through autostart_config_dir again, giving
// <config>/autostart/<desktop_name>.desktop.
std::filesystem::path entry_path(const std::string& desktop_name) {
    return std::filesystem::path(autostart_config_dir()) / "autostart" / (desktop_name + ".desktop");
}

// The Name= and Icon= values go through escape_value, and then any newline becomes a space, so a
// product name with a line break still gives a one-line value. Exec, by contrast, fails on a
// newline. Icon= takes the desktop name, the same as the installed launcher's icon name.
Result<std::string> entry_text(const AutostartEntry& entry, const std::string& program) {
    auto exec = exec_line(program, entry.args);
    if (!exec) return fail(exec.error());
    auto one_line = [](std::string_view text) {
        std::string out = escape_value(text);
        for (char& c : out)
            if (c == '\n') c = ' ';
        return out;
    };
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           one_line(entry.product_name) +
           "\n"
           "Icon=" +
           one_line(entry.desktop_name) +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// The suffix is stripped only when no file by the full name, suffix included, exists. Example:
// "/opt/app/bin (deleted)", with /opt/app/bin present, gives /opt/app/bin. If a file really bears
// the suffixed name, the path is returned unchanged. An error from exists counts as absent.
Result<std::string> program_path(const std::filesystem::path& link) {
    std::error_code ec;
    std::string path = std::filesystem::read_symlink(link, ec).string();
    if (ec) return fail("cannot find the program's own path: " + os_error_text(ec.value()));
    // The kernel appends this to a file that was unlinked while it ran; a new file at the old path is the
    // program as it now stands.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted) && !std::filesystem::exists(path, ec)) {
        std::string now(path, 0, path.size() - deleted.size());
        if (!std::filesystem::exists(now, ec))
            return fail("the running program was removed from " + now + ", so it cannot start at login");
        return now;
    }
    return path;
}

}  // namespace autostart

// The entry is moved into the service; nothing touches the disk until enable, disable or
// is_enabled is called.
std::unique_ptr<Autostart> make_autostart(AutostartEntry entry) {
    return std::make_unique<autostart::XdgAutostart>(std::move(entry));
}

}  // namespace bx::shell
