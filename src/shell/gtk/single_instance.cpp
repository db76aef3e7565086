#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include "base/os_error.h"
#include "base/user_folders.h"

namespace bx::shell {
namespace single_instance {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return true;
}

bool get_text(std::string_view& in, std::string& out) {
    std::uint32_t n;
    if (!get_u32(in, n) || in.size() < n) return false;
    out.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

bool decode_payload(std::string_view in, std::vector<std::string>& args, std::string& cwd) {
    std::uint32_t count;
    if (!get_u32(in, count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string arg;
        if (!get_text(in, arg)) return false;
        args.push_back(std::move(arg));
    }
    return get_text(in, cwd) && in.empty();
}

constexpr const char* socket_name = "instance.sock";
constexpr unsigned first_backoff_ms = 100, max_backoff_ms = 1000;

// Creates the folder if needed and accepts it only as a real folder of ours that nobody else may enter.
Status make_private_folder(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return fail("refusing to use \"" + dir.string() +
                    "\" for the single-instance socket: it is not a private folder owned by this user");
    return {};
}

// The address of a socket in a folder. A path too long for an address is reached through a descriptor
// of the folder instead (/proc/self/fd/N/name), which serves as long as this object lives.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress() {
        if (dir_fd_ >= 0) ::close(dir_fd_);
    }

    Status set(const std::filesystem::path& dir, const std::string& name) {
        std::string path = (dir / name).native();
        if (path.size() >= sizeof addr_.sun_path) {
            dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir_fd_ < 0) return fail("cannot open " + dir.string() + ": " + os_error_text(errno));
            path = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + name;
            if (path.size() >= sizeof addr_.sun_path) return fail("the single-instance socket name is too long");
        }
        addr_.sun_family = AF_UNIX;
        std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
        return {};
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

private:
    sockaddr_un addr_{};
    int dir_fd_ = -1;
};

// Makes a folder and those missing above it private to the user, as the XDG rules ask.
Status make_missing_folders(const std::filesystem::path& dir) {
    std::filesystem::path at;
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("cannot make the folder \"" + at.string() +
                        "\" for the single-instance socket: " + os_error_text(errno));
    }
    return {};
}

// The machine's name as far as it can stand in a file name.
std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    std::string name = buf;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name.substr(0, 64);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class SocketGuard : public InstanceGuard {
public:
    SocketGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path, SecondStartCallback callback)
        : lock_fd_(lock_fd),
          listen_fd_(listen_fd),
          socket_path_(std::move(socket_path)),
          callback_(std::move(callback)) {
        listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SocketGuard::on_listen, this);
    }

    ~SocketGuard() override {
        if (listen_source_) g_source_remove(listen_source_);
        if (resume_source_) g_source_remove(resume_source_);
        while (!pending_.empty()) drop(pending_.begin()->first);
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
        ::close(lock_fd_);  // releases the lock last, so a new instance never sees our socket half gone
    }

private:
    static gboolean on_listen(gint, GIOCondition, gpointer self) {
        auto* guard = static_cast<SocketGuard*>(self);
        guard->accept_all();
        // Ended here when accepting backs off.
        return guard->listen_source_ ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }

    static gboolean on_readable(gint fd, GIOCondition, gpointer self) {
        static_cast<SocketGuard*>(self)->read_from(fd);
        return G_SOURCE_CONTINUE;  // read_from removes the source itself when it is done
    }

    static gboolean on_timeout(gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->timer_source = 0;  // this source ends with the return below
        p->owner->drop(p->fd);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_resume(gpointer self) {
        auto* guard = static_cast<SocketGuard*>(self);
        guard->resume_source_ = 0;
        guard->listen_source_ = g_unix_fd_add(guard->listen_fd_, G_IO_IN, &SocketGuard::on_listen, guard);
        return G_SOURCE_REMOVE;
    }

    void accept_all() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) back_off();
                return;
            }
            backoff_ms_ = 0;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            auto p = std::make_unique<Pending>();
            p->owner = this;
            p->fd = fd;
            p->io_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         &SocketGuard::on_readable, this);
            p->timer_source = g_timeout_add(read_timeout_ms, &SocketGuard::on_timeout, p.get());
            pending_.emplace(fd, std::move(p));
        }
    }

    // The connection waits while accepting fails (descriptors or memory run out): the socket stays
    // readable, and listening on would spin the loop. Listening resumes after a pause that doubles up to
    // a second while the failures go on.
    void back_off() {
        backoff_ms_ = std::clamp(backoff_ms_ * 2, first_backoff_ms, max_backoff_ms);
        listen_source_ = 0;  // on_listen ends it
        resume_source_ = g_timeout_add(backoff_ms_, &SocketGuard::on_resume, this);
    }

    void read_from(int fd) {
        auto it = pending_.find(fd);
        if (it == pending_.end()) return;
        Pending& p = *it->second;
        char buf[16384];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                drop(fd);
                return;
            }
            if (n == 0) {  // the sender closed before a whole message arrived
                drop(fd);
                return;
            }
            p.buffer.append(buf, static_cast<std::size_t>(n));
            ReadResult read = read_message(p.buffer);
            if (read.state == ReadState::incomplete) continue;
            drop(fd);  // closing tells the sender that its start was taken over
            if (read.state == ReadState::complete && callback_)
                callback_(std::move(read.message.args), std::move(read.message.cwd));
            return;
        }
    }

    void drop(int fd) {
        auto it = pending_.find(fd);
        if (it == pending_.end()) return;
        Pending& p = *it->second;
        if (p.io_source) g_source_remove(p.io_source);
        if (p.timer_source) g_source_remove(p.timer_source);
        ::close(p.fd);
        pending_.erase(it);
    }

    // One accepted connection whose message is still being read.
    struct Pending {
        SocketGuard* owner = nullptr;
        int fd = -1;
        guint io_source = 0;
        guint timer_source = 0;
        std::string buffer;
    };

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    SecondStartCallback callback_;
    guint listen_source_ = 0;
    guint resume_source_ = 0;
    unsigned backoff_ms_ = 0;
    std::map<int, std::unique_ptr<Pending>> pending_;
};

enum class Exchange { taken, not_listening, failed };

// One try at handing the message over: connect, send, and wait until the running instance closes its
// end, having taken the message. `error` tells why it was not.
Exchange exchange(const SocketAddress& addr, const std::string& message, int& error) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return Exchange::failed;
    }
    if (::connect(fd, addr.get(), addr.size()) != 0) {
        error = errno;
        ::close(fd);
        return Exchange::not_listening;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!write_all(fd, message)) {
        error = errno;
        ::close(fd);
        return Exchange::failed;
    }
    ::shutdown(fd, SHUT_WR);
    pollfd pfd{fd, POLLIN, 0};
    for (int waited = 0; waited < 5000;) {
        int r = ::poll(&pfd, 1, 100);
        if (r > 0) {
            char c;
            if (::recv(fd, &c, 1, 0) <= 0) break;
        } else if (r == 0) {
            waited += 100;
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return Exchange::taken;
}

// Hands the message to the running instance; Ok when it was sent (and, normally, taken).
Status hand_over(const SocketAddress& addr, const std::string& message) {
    // The running instance may hold the lock but not listen yet: retry for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int error = 0;
        switch (exchange(addr, message, error)) {
            case Exchange::taken: return {};
            case Exchange::failed: return fail("could not hand over to the running instance: " + os_error_text(error));
            case Exchange::not_listening: break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("another instance is running but does not answer: " + os_error_text(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The message for this start, unless it is too long to hand over.
Result<std::string> start_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::string message = encode_message(args, cwd);
    if (message.size() - 8 > max_message_bytes)
        return fail("the arguments are too long to hand over to the running instance");
    return message;
}

}  // namespace

Result<std::filesystem::path> instance_folder(const std::string& identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::filesystem::path dir = std::filesystem::path(runtime) / identifier;
        struct stat st {};
        // Only a missing or unusable runtime folder sends us to the fallback; a folder that fails the
        // privacy check is refused, never worked around.
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
            if (Status s = make_private_folder(dir); !s) return fail(s.error());
            return dir;
        }
    }
    // Else a folder in the user's cache folder, where nobody else can make it first as they could in the
    // shared temporary folder. Named after the machine too: a home folder shared over the network would
    // otherwise show one machine's lock to a start on another, whose socket it cannot reach.
    const std::string cache = cache_dir();
    if (cache.empty())
        return fail(
            "no private folder for the single-instance socket: $XDG_RUNTIME_DIR is not set and there is "
            "no home folder");
    if (Status s = make_missing_folders(cache); !s) return fail(s.error());
    std::filesystem::path dir = std::filesystem::path(cache) / (identifier + "-" + host_name());
    if (Status s = make_private_folder(dir); !s) return fail(s.error());
    return dir;
}

ReadResult read_message(std::string_view received) {
    ReadResult result;
    if (received.size() < 8) {
        const std::size_t start = std::min<std::size_t>(received.size(), sizeof magic);
        if (start > 0 && std::memcmp(received.data(), magic, start) != 0) result.state = ReadState::invalid;
        return result;
    }
    if (std::memcmp(received.data(), magic, 4) != 0) {
        result.state = ReadState::invalid;
        return result;
    }
    std::string_view header = received.substr(4, 4);
    std::uint32_t size = 0;
    get_u32(header, size);
    if (size > max_message_bytes) {
        result.state = ReadState::invalid;
        return result;
    }
    if (received.size() < 8 + static_cast<std::size_t>(size)) return result;
    const bool ok = decode_payload(received.substr(8, size), result.message.args, result.message.cwd);
    result.state = ok ? ReadState::complete : ReadState::invalid;
    if (!ok) result.message = {};
    return result;
}

std::string encode_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::string payload;
    put_u32(payload, static_cast<std::uint32_t>(args.size()));
    for (const auto& a : args) {
        put_u32(payload, static_cast<std::uint32_t>(a.size()));
        payload += a;
    }
    put_u32(payload, static_cast<std::uint32_t>(cwd.size()));
    payload += cwd;
    std::string out(magic, 4);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    return out + payload;
}

HandOver hand_over_if_listening(const std::string& identifier, const std::vector<std::string>& args,
                                const std::string& cwd) {
    auto dir = instance_folder(identifier);
    if (!dir) return HandOver::no_answer;
    SocketAddress addr;
    if (!addr.set(*dir, socket_name)) return HandOver::no_answer;
    auto message = start_message(args, cwd);
    if (!message) return HandOver::no_answer;
    int error = 0;
    return exchange(addr, *message, error) == Exchange::taken ? HandOver::taken : HandOver::no_answer;
}

}  // namespace single_instance

Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const std::string& identifier,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd,
                                                               SecondStartCallback on_second_start) {
    using namespace single_instance;
    auto dir = instance_folder(identifier);
    if (!dir) return fail(dir.error());
    const std::filesystem::path lock_path = *dir / "instance.lock";
    const std::filesystem::path socket_path = *dir / socket_name;
    SocketAddress addr;
    if (Status s = addr.set(*dir, socket_name); !s) return fail(s.error());

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail("cannot open the single-instance lock: " + os_error_text(errno));
    int rc;
    do rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);

    if (rc != 0) {
        int code = errno;
        ::close(lock_fd);
        if (code != EWOULDBLOCK) return fail("cannot lock the single-instance lock: " + os_error_text(code));
        auto message = start_message(args, cwd);
        if (!message) return fail(message.error());
        if (Status s = hand_over(addr, *message); !s) return fail(s.error());
        return std::unique_ptr<InstanceGuard>();
    }

    // We are the first: whatever socket lies there belongs to an instance that has ended.
    ::unlink(socket_path.c_str());
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0 || ::bind(listen_fd, addr.get(), addr.size()) != 0 || ::listen(listen_fd, 16) != 0) {
        int code = errno;
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return fail("cannot listen on the single-instance socket: " + os_error_text(code));
    }
    return std::unique_ptr<InstanceGuard>(
        std::make_unique<SocketGuard>(lock_fd, listen_fd, socket_path, std::move(on_second_start)));
}

}  // namespace bx::shell
