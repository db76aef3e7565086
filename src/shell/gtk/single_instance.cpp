/*
 * Makes one process per identifier the owner. An exclusive, non-blocking flock on instance.lock in
 * the instance folder decides who is first. The first process clears any old socket, listens on a
 * Unix socket there and keeps both descriptors in a SocketGuard. The guard accepts connections on
 * the GLib main loop, reads each peer's message under a per-connection timer, and passes the
 * decoded args and cwd to the second-start callback. A later process finds the lock held, sends
 * its own start message with hand_over, and gets an empty guard back.
 */
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "base/os_error.h"

namespace bx::shell {
namespace single_instance {
namespace {

// Pauses for back_off: the first failure stops listening for 100 ms, each further one doubles the
// pause, capped at 1000 ms.
constexpr unsigned first_backoff_ms = 100, max_backoff_ms = 1000;

// Every GLib source it adds carries `this` or one of its Pending records as data, so the
// destructor removes them all before the object goes.
class SocketGuard : public InstanceGuard {
public:
    SocketGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path, SecondStartCallback callback)
        : lock_fd_(lock_fd),
          listen_fd_(listen_fd),
          socket_path_(std::move(socket_path)),
          callback_(std::move(callback)) {
        // The id is kept so that back_off and the destructor can end this watch.
        listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SocketGuard::on_listen, this);
    }

    ~SocketGuard() override {
        // Sources go before the descriptors close, so no callback runs on a closed descriptor or a
        // destroyed guard.
        if (listen_source_) g_source_remove(listen_source_);
        if (resume_source_) g_source_remove(resume_source_);
        while (!pending_.empty()) drop(pending_.begin()->first);
        ::unlink(socket_path_.c_str());
        ::close(listen_fd_);
        ::close(lock_fd_);  // releases the lock last, so a new instance never sees our socket half gone
    }

private:
    // After a backoff, on_resume adds a fresh watch in place of the one ended here.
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

    // Runs when a connection has not delivered a whole message within read_timeout_ms. drop frees
    // the Pending, so nothing reads p after that call.
    static gboolean on_timeout(gpointer data) {
        auto* p = static_cast<Pending*>(data);
        p->timer_source = 0;  // this source ends with the return below
        p->owner->drop(p->fd);
        return G_SOURCE_REMOVE;
    }

    // Ends a backoff pause by watching the listening socket again, so connections queued meanwhile
    // are accepted then.
    static gboolean on_resume(gpointer self) {
        auto* guard = static_cast<SocketGuard*>(self);
        guard->resume_source_ = 0;
        guard->listen_source_ = g_unix_fd_add(guard->listen_fd_, G_IO_IN, &SocketGuard::on_listen, guard);
        return G_SOURCE_REMOVE;
    }

    // Drains the accept queue until EAGAIN. EINTR and ECONNABORTED retry, and any other error
    // starts a backoff. Each accepted connection is non-blocking and gets its own read watch and
    // timeout.
    void accept_all() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) back_off();
                return;
            }
            // A successful accept ends the run of failures, so the next failure starts again at
            // 100 ms.
            backoff_ms_ = 0;
            ucred cred{};
            socklen_t len = sizeof cred;
            // Only peers running as this process's effective user may hand over a start. Any other
            // peer, or one whose credentials cannot be read, is closed unread.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            auto p = std::make_unique<Pending>();
            p->owner = this;
            p->fd = fd;
            p->io_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                         &SocketGuard::on_readable, this);
            // The timer gets the Pending itself, which on_timeout uses to reach the owner and the
            // fd.
            p->timer_source = g_timeout_add(read_timeout_ms, &SocketGuard::on_timeout, p.get());
            pending_.emplace(fd, std::move(p));
        }
    }

    // The connection waits while accepting fails (descriptors or memory run out): the socket stays
    // readable, and listening on would spin the loop. Listening resumes after a pause that doubles up to
    // a second while the failures go on.
    void back_off() {
        // Starting from 0, the clamp gives pauses of 100, 200, 400, 800, then 1000 ms for as long
        // as failures continue.
        backoff_ms_ = std::clamp(backoff_ms_ * 2, first_backoff_ms, max_backoff_ms);
        listen_source_ = 0;  // on_listen ends it
        resume_source_ = g_timeout_add(backoff_ms_, &SocketGuard::on_resume, this);
    }

    // Appends all available data to the connection's buffer and tries to decode after each chunk.
    // An incomplete message waits for the next readiness, which is the EAGAIN return. Every other
    // outcome closes the connection, and the callback gets the values moved out of `read`, never
    // from p, which drop has freed.
    void read_from(int fd) {
        auto it = pending_.find(fd);
        // A readiness event for a connection already dropped is ignored.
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
            // Any state other than complete closes the connection without calling back.
            if (read.state == ReadState::complete && callback_)
                callback_(std::move(read.message.args), std::move(read.message.cwd));
            return;
        }
    }

    // An fd not in pending_ is ignored, so a second drop is harmless. Both sources go before
    // close, so neither fires on a descriptor number that gets reused. Erasing the entry frees the
    // Pending, which the destructor's loop relies on.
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
    // Keyed by descriptor; the destructor drops the first entry until the map is empty.
    std::map<int, std::unique_ptr<Pending>> pending_;
};

}  // namespace
}  // namespace single_instance

// Returns a guard when this process is first, an empty guard after handing the start over to the
// running instance, or an error.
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

    // O_NOFOLLOW refuses a symlink at the lock path; mode 0600 applies only when the file is
    // created.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return fail("cannot open the single-instance lock: " + os_error_text(errno));
    int rc;
    // With LOCK_NB a held lock fails at once with EWOULDBLOCK instead of waiting; EINTR retries.
    do rc = ::flock(lock_fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);

    if (rc != 0) {
        int code = errno;
        ::close(lock_fd);
        // EWOULDBLOCK means another process holds the lock; any other failure is reported as is.
        if (code != EWOULDBLOCK) return fail("cannot lock the single-instance lock: " + os_error_text(code));
        auto message = start_message(args, cwd);
        if (!message) return fail(message.error());
        if (Status s = hand_over(addr, *message); !s) return fail(s.error());
        return std::unique_ptr<InstanceGuard>();
    }

    // We are the first: whatever socket lies there belongs to an instance that has ended.
    ::unlink(socket_path.c_str());
    // Bound only after the unlink, since bind fails on a path that exists; up to 16 connections
    // may wait in the queue.
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0 || ::bind(listen_fd, addr.get(), addr.size()) != 0 || ::listen(listen_fd, 16) != 0) {
        // errno is saved at once, because the closes below may overwrite it.
        int code = errno;
        if (listen_fd >= 0) ::close(listen_fd);
        ::close(lock_fd);
        return fail("cannot listen on the single-instance socket: " + os_error_text(code));
    }
    return std::unique_ptr<InstanceGuard>(
        std::make_unique<SocketGuard>(lock_fd, listen_fd, socket_path, std::move(on_second_start)));
}

}  // namespace bx::shell
