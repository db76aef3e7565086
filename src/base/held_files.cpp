#include "base/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace bx {
namespace {

// Locks of the open file description: unlike the process's own record locks they conflict within one
// process too (a clean-up never takes this run's tray icon), and closing some other descriptor of the
// file does not drop them. 0, or the errno (EAGAIN or EACCES when someone else holds the file).
int lock_whole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

bool held_by_someone_else(int code) { return code == EAGAIN || code == EACCES; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), keep_(other.keep_) {
    other.path_.clear();
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        other.path_.clear();
        keep_ = other.keep_;
    }
    return *this;
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
    // Removed before the lock goes, so no clean-up ever meets it unheld.
    if (fd_ >= 0 && !keep_) ::unlink(path_.c_str());
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
    keep_ = false;
}

int HeldFile::create(const std::filesystem::path& folder, const std::function<std::string(int attempt)>& name_for,
                     mode_t mode) {
    release();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path path = folder / name_for(attempt);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // A clean-up may have found the name between the open and the lock: it took the lock first, or
        // has removed the file already. Either way the name is lost; the clean-up removes the file.
        struct stat st {};
        if (held_by_someone_else(lock_whole(fd, F_WRLCK)) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        path_ = std::move(path);
        return 0;
    }
    return EEXIST;
}

int HeldFile::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        // One call moves at most about 2 GiB on Linux; smaller pieces keep every count exact.
        ssize_t n = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), std::size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return 0;
}

int HeldFile::finish_writing() {
    int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    if (::close(copy) != 0 && errno != EINTR) return errno;
    return 0;
}

bool name_has_form(std::string_view name, std::string_view prefix, std::string_view middle, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return name.find_first_not_of(middle) == std::string_view::npos;
}

std::size_t remove_stale_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours) {
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing) return 0;
    const int dir = ::dirfd(listing);
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!ours(name) || (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)) continue;
        // Never follows a link, never waits on a FIFO or a device that took the name meanwhile.
        int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {
        }, named{};
        // A read lock is refused while a writer holds its write lock, and refuses the writer that
        // would come after; that writer then moves on to another name.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lock_whole(fd, F_RDLCK) == 0 &&
            ::fstatat(dir, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(opened, named) &&
            ::unlinkat(dir, entry->d_name, 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace bx
