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

namespace bx::shell {
namespace autostart {
namespace {

// The key file's own escapes, applied after the argument quoting.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string autostart_config_dir() {
    std::string dir = config_dir();
    return dir.empty() ? ".config" : dir;
}

class XdgAutostart : public Autostart {
public:
    XdgAutostart(std::string identifier, std::string product_name, std::vector<std::string> args)
        : identifier_(std::move(identifier)), product_name_(std::move(product_name)), args_(std::move(args)) {}

    Status enable() override {
        auto program = running_executable();
        if (!program) return fail(program.error());
        auto text = entry_text(product_name_, *program, args_);
        if (!text) return fail(text.error());
        auto path = entry_path(identifier_);
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return fail(os_error_text(ec.value()));
        return write_file_replacing(path, *text, 0644);
    }

    Status disable() override {
        if (::unlink(entry_path(identifier_).c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
        return {};
    }

    Result<bool> is_enabled() override {
        struct stat st {};
        if (::lstat(entry_path(identifier_).c_str(), &st) == 0) return true;
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return fail(os_error_text(errno));
    }

private:
    std::string identifier_;
    std::string product_name_;
    std::vector<std::string> args_;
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

std::filesystem::path entry_path(const std::string& identifier) {
    return std::filesystem::path(autostart_config_dir()) / "autostart" / (identifier + ".desktop");
}

Result<std::string> entry_text(const std::string& product_name, const std::string& program,
                               const std::vector<std::string>& args) {
    auto exec = exec_line(program, args);
    if (!exec) return fail(exec.error());
    std::string name = escape_value(product_name);
    for (char& c : name)
        if (c == '\n') c = ' ';
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           name +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace autostart

std::unique_ptr<Autostart> make_autostart(const std::string& identifier, const std::string& product_name,
                                          std::vector<std::string> login_args) {
    return std::make_unique<autostart::XdgAutostart>(identifier, product_name, std::move(login_args));
}

}  // namespace bx::shell
