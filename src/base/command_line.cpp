/*
 * Reads the process's own details from /proc and the environment: its argument list, its own
 * program path, and its working folder. For the working folder, $PWD is preferred when it names
 * the same folder.
 */
#include "base/command_line.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/os_error.h"

namespace bx {

std::vector<std::string> process_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    // Each argument ends with a NUL, so the last NUL ends the loop at the string's end. An
    // unreadable file leaves `all` empty and yields no arguments.
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::string working_folder() {
    const char* pwd = std::getenv("PWD");
    struct stat here {};
    struct stat named {};
    // Matching device and inode numbers prove that $PWD still names this folder. A relative or
    // stale $PWD falls back to the real path.
    if (pwd && pwd[0] == '/' && ::stat(".", &here) == 0 && ::stat(pwd, &named) == 0 && here.st_dev == named.st_dev &&
        here.st_ino == named.st_ino)
        return pwd;
    std::error_code ec;
    auto real = std::filesystem::current_path(ec);
    return ec ? "/" : real.string();
}

}  // namespace bx

namespace bx {

Result<std::string> running_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the program's own path: " + os_error_text(ec.value()));
    return path.string();
}

}  // namespace bx
