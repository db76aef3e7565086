// Replacing a file so that a failed or interrupted write never loses the old one: the bytes go to a new
// file beside it, reach the disk, and only then take its name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "shell/os_error.h"
#include "shell/result.h"

namespace bx {

// `mode` is given to the new file (else the usual 0666 less the umask). `error_code`, when given,
// receives the errno of a failure.
inline Status write_file_replacing(const std::filesystem::path& path, std::span<const char> bytes,
                                   std::optional<mode_t> mode = std::nullopt, int* error_code = nullptr) {
    static std::atomic<unsigned> counter{0};
    auto failed = [&](int code) -> Status {
        if (error_code) *error_code = code;
        return fail(os_error_text(code));
    };
    const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return failed(errno);
    }
    if (fd < 0) return failed(EEXIST);
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(code);
    };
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

}  // namespace bx
