/*
 * Implements the starting side of the single-instance channel and the message format that both
 * sides use. A message is a 4-byte magic, a big-endian 32-bit payload size, then the argument
 * count and each argument and the working folder as size-prefixed bytes. `instance_folder` picks
 * and checks the private folder, `SocketAddress` builds a Unix socket address that fits even for
 * long paths, and `exchange` connects, sends and waits for the peer to close.
 * `hand_over_if_listening` tries one exchange, `hand_over` retries while nothing listens, and
 * `read_message` judges a growing buffer on the listening side.
 */
#include "shell/instance/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/os_error.h"
#include "base/user_folders.h"

namespace bx::shell::single_instance {
namespace {


// Writes most significant byte first: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Fails without consuming anything when fewer than 4 bytes remain.
bool get_u32(std::string_view& in, std::uint32_t& v) {
    if (in.size() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    in.remove_prefix(4);
    return true;
}

bool get_text(std::string_view& in, std::string& out) {
    std::uint32_t n;
    // Fails when fewer bytes remain than the size announces.
    if (!get_u32(in, n) || in.size() < n) return false;
    out.assign(in.substr(0, n));
    in.remove_prefix(n);
    return true;
}

// Every byte must be used: trailing bytes after the working folder make the payload invalid.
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

// Creates the folder if needed and accepts it only as a real folder of ours that nobody else may enter.
Status make_private_folder(const std::filesystem::path& dir) {
    // An existing path is accepted here only to be checked below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    struct stat st {};
    // `lstat` does not follow a symlink, so a symlink is not a directory below and is refused.
    if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
    // Any permission bit for group or others fails the check, as does another owner.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return fail("refusing to use \"" + dir.string() +
                    "\" for the single-instance socket: it is not a private folder owned by this user");
    return {};
}

// Makes a folder and those missing above it private to the user, as the XDG rules ask.
Status make_missing_folders(const std::filesystem::path& dir) {
    // Each prefix from the top down is made with mode 0700 when missing; folders that already
    // exist are left as they are.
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
    // The buffer starts zeroed and one byte short is offered, so the name is always terminated.
    if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
    std::string name = buf;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name.substr(0, 64);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // `MSG_NOSIGNAL` turns a closed peer into an `EPIPE` error instead of a SIGPIPE signal.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // `send` may take only part of the bytes; the loop continues with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// `not_listening` is the one outcome `hand_over` retries; `failed` ends it.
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
    // With a 5 s send timeout, a receiver that stops reading makes `write_all` fail instead of
    // blocking.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (!write_all(fd, message)) {
        error = errno;
        ::close(fd);
        return Exchange::failed;
    }
    ::shutdown(fd, SHUT_WR);
    pollfd pfd{fd, POLLIN, 0};
    // Only quiet 100 ms polls count toward the 5 s; bytes the peer sends are read and dropped, and
    // end-of-file or an error ends the wait. A peer that closes after 300 ms ends it after three
    // polls.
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
    // Reached once the whole message was sent, whether the peer closed or the wait ran out.
    return Exchange::taken;
}

}  // namespace

SocketAddress::~SocketAddress() {
    if (dir_fd_ >= 0) ::close(dir_fd_);
}

Status SocketAddress::set(const std::filesystem::path& dir, const std::string& name) {
    std::string path = (dir / name).native();
    // `sun_path` has a fixed size that must also hold the terminating NUL.
    if (path.size() >= sizeof addr_.sun_path) {
        dir_fd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) return fail("cannot open " + dir.string() + ": " + os_error_text(errno));
        // The folder descriptor stays open until the destructor, so this path resolves only while
        // the object lives.
        path = "/proc/self/fd/" + std::to_string(dir_fd_) + "/" + name;
        if (path.size() >= sizeof addr_.sun_path) return fail("the single-instance socket name is too long");
    }
    addr_.sun_family = AF_UNIX;
    // Copies the terminating NUL too.
    std::memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
    return {};
}

Status hand_over(const SocketAddress& addr, const std::string& message) {
    // The running instance may hold the lock but not listen yet: retry for a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int error = 0;
        switch (exchange(addr, message, error)) {
            case Exchange::taken: return {};
            case Exchange::failed: return fail("could not hand over to the running instance: " + os_error_text(error));
            // Nothing accepted the connection: it sleeps 50 ms and tries again until the deadline.
            case Exchange::not_listening: break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return fail("another instance is running but does not answer: " + os_error_text(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Result<std::string> start_message(const std::vector<std::string>& args, const std::string& cwd) {
    std::string message = encode_message(args, cwd);
    // Subtracting the 8 header bytes leaves the payload size, the same figure `read_message` caps.
    if (message.size() - 8 > max_message_bytes)
        return fail("the arguments are too long to hand over to the running instance");
    return message;
}

Result<std::filesystem::path> instance_folder(const std::string& identifier) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute `XDG_RUNTIME_DIR` is used; a relative or empty one falls back to the cache
    // folder.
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
    // With identifier "app" on host "box" the folder is named "app-box".
    std::filesystem::path dir = std::filesystem::path(cache) / (identifier + "-" + host_name());
    if (Status s = make_private_folder(dir); !s) return fail(s.error());
    return dir;
}

ReadResult read_message(std::string_view received) {
    ReadResult result;
    // A short start is incomplete unless its first bytes already differ from the magic: "BX" waits
    // for more, "BY" is invalid.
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
    // The size is checked against the cap before waiting for the payload, so an oversized message
    // is refused at once.
    if (size > max_message_bytes) {
        result.state = ReadState::invalid;
        return result;
    }
    // Header accepted but the payload not all here yet: incomplete.
    if (received.size() < 8 + static_cast<std::size_t>(size)) return result;
    const bool ok = decode_payload(received.substr(8, size), result.message.args, result.message.cwd);
    result.state = ok ? ReadState::complete : ReadState::invalid;
    // Drops any arguments decoded before the parse failed.
    if (!ok) result.message = {};
    return result;
}

// With args {"a"} and cwd "/" the payload is 4 + (4+1) + (4+1) = 14 bytes, and the whole message
// 22.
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

// Makes a single exchange without retrying; any failure, from folder to connection, is
// `no_answer`.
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

}  // namespace bx::shell::single_instance
