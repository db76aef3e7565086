// Replacing a file so that a failed or interrupted write never loses the old one: the bytes go to a new
// file beside it, reach the disk, and only then take its name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "base/result.h"

namespace bx {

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
    std::filesystem::path temp;
    int fd = -1;
    // Cut so that the temporary name stays within the file system's name limit.
    const std::string base = path.filename().string().substr(0, 200);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / ("." + base + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed(errno);
    }
    if (fd < 0) return failed(EEXIST);
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(code);
    };
    // The group first: changing it may clear the set-id bits that the mode then sets again.
    if (group && ::fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        // Not allowed here: the new file keeps the group it was made with.
    }
    if (mode && ::fchmod(fd, *mode) != 0) return abandon(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return failed(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return failed(code);
    }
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
// stays a link and the file it names is replaced; an existing file's mode (and group, where allowed)
// carries over to the new one. A hard link is not followed: the new file takes only this name, and the
// file's other names keep the old content.
inline Status write_file_keeping(const std::filesystem::path& path, std::span<const char> bytes,
                                 int* error_code = nullptr) {
    auto target = link_target(path, error_code);
    if (!target) return fail(target.error());
    struct stat old {};
    if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return write_file_replacing(*target, bytes, old.st_mode & 07777, error_code, old.st_gid);
    return write_file_replacing(*target, bytes, std::nullopt, error_code);
}

}  // namespace bx
