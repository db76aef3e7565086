// Reading a file within bounds, and replacing a file so that a failed or interrupted write never loses the
// old one: the bytes go to a new file beside it, reach the disk, and only then take its name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/held_files.h"
#include "base/os_error.h"
#include "base/result.h"

namespace bx {

// The whole content of a regular file of at most `max_bytes`. Anything else fails without waiting or
// reading on: a FIFO (whose opening or reading could wait for ever), a device (/dev/zero never ends), a
// folder, a larger file. `error_code`, when given, receives the errno of a failed system call (ENOENT for
// a missing file), else 0.
inline Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                             int* error_code = nullptr) {
    if (error_code) *error_code = 0;
    auto failed = [&](int code) -> Result<std::string> {
        if (error_code) *error_code = code;
        return fail(os_error_text(code));
    };
    const auto not_regular = [] { return fail("not a regular file"); };
    const auto too_large = [&] { return fail("larger than " + std::to_string(max_bytes) + " bytes"); };
    // Looked at before opening, since opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return not_regular();
    // Non-blocking in case a FIFO took the name meanwhile; it changes nothing for a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return failed(errno);
    std::string data;
    auto done = [&](Result<std::string> result) {
        ::close(fd);
        return result;
    };
    if (::fstat(fd, &st) != 0) return done(failed(errno));
    if (!S_ISREG(st.st_mode)) return done(not_regular());
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return done(too_large());
    // A file that grows while it is read is cut off at the bound too.
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return done(failed(errno));
        }
        if (n == 0) break;
        if (data.size() + static_cast<std::size_t>(n) > max_bytes) return done(too_large());
        data.append(buf, static_cast<std::size_t>(n));
    }
    return done(std::move(data));
}

// The temporary that replacing `target` writes beside it: "." + its name (cut so that the whole stays
// within the file system's name limit) + "." + process id + "." + serial + ".tmp".
inline std::string replacement_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string().substr(0, 200) + ".";
}
inline bool is_replacement_temporary(std::string_view name, const std::filesystem::path& target) {
    return name_has_form(name, replacement_prefix(target), "0123456789.", ".tmp");
}

// `mode` is given to the new file (else the usual 0666 less the umask), and `group` where the system
// allows it. `error_code`, when given, receives the errno of a failure.
inline Status write_file_replacing(const std::filesystem::path& path, std::span<const char> bytes,
                                   std::optional<mode_t> mode = std::nullopt, int* error_code = nullptr,
                                   std::optional<gid_t> group = std::nullopt) {
    static std::atomic<unsigned> counter{0};
    auto failed = [&](int code) -> Status {
        if (error_code) *error_code = code;
        return fail(os_error_text(code));
    };
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    const std::string prefix = replacement_prefix(path);
    // Held while it is written, so that a clean-up at a later start removes it only once we are gone.
    HeldFile temp;
    if (int code = temp.create(
            dir, [&](int) { return prefix + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp"; }))
        return failed(code);
    // The group first: changing it may clear the set-id bits that the mode then sets again.
    if (group && ::fchown(temp.fd(), static_cast<uid_t>(-1), *group) != 0) {
        // Not allowed here: the new file keeps the group it was made with.
    }
    if (mode && ::fchmod(temp.fd(), *mode) != 0) return failed(errno);
    if (int code = temp.write_all(bytes)) return failed(code);
    if (::fsync(temp.fd()) != 0) return failed(errno);
    if (int code = temp.finish_writing()) return failed(code);
    if (::rename(temp.path().c_str(), path.c_str()) != 0) return failed(errno);
    temp.keep();
    // Make the rename durable too; the new file is in place either way, so a failure is not reported.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// Where writing `path` should land: the file a symbolic link (or a chain of them) names, which need not
// exist yet; `path` itself when it is no link. ELOOP after 40 links, as the system counts.
inline Result<std::filesystem::path> link_target(std::filesystem::path path, int* error_code = nullptr) {
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        if (hops == 40) {
            if (error_code) *error_code = ELOOP;
            return fail(os_error_text(ELOOP));
        }
        std::vector<char> buf(PATH_MAX);
        ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
            const int code = n < 0 ? errno : ENAMETOOLONG;
            if (error_code) *error_code = code;
            return fail(os_error_text(code));
        }
        std::filesystem::path next(std::string(buf.data(), static_cast<std::size_t>(n)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
}

// Replaces a file as `write_file_replacing` does, keeping what the user set up around it: a symbolic link
// stays a link and the regular file it names (or will name) is replaced; an existing file's mode (and group, where
// allowed) carries over to the new one. A hard link is not followed: the new file takes only this name, and the file's
// other names keep the old content.
inline Status write_file_keeping(const std::filesystem::path& path, std::span<const char> bytes,
                                 int* error_code = nullptr) {
    auto target = link_target(path, error_code);
    if (!target) return fail(target.error());
    struct stat old {};
    if (::stat(target->c_str(), &old) != 0) return write_file_replacing(*target, bytes, std::nullopt, error_code);
    if (S_ISREG(old.st_mode)) return write_file_replacing(*target, bytes, old.st_mode & 07777, error_code, old.st_gid);
    // A link to a device, a FIFO or a folder is no file kept elsewhere: the link itself is replaced, and
    // what it names (/dev/zero, say) never is.
    return write_file_replacing(path, bytes, std::nullopt, error_code);
}

}  // namespace bx
