// Client of the test-only automation channel (a program built with BX_TEST_HOOKS listening on the Unix
// socket named by BREVIX_TEST_SOCKET): evaluate a script in a window by label, list windows, quit.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "base/json.h"
#include "wait_until.h"

namespace bx::testing {

class AutomationClient {
public:
    AutomationClient() = default;
    AutomationClient(const AutomationClient&) = delete;
    AutomationClient& operator=(const AutomationClient&) = delete;
    ~AutomationClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Retries until the program listens or the deadline (scaled) passes.
    bool connect(const std::string& path, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        return wait_until(
            [&] {
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                    fd_ = fd;
                    return true;
                }
                ::close(fd);
                return false;
            },
            {.deadline = deadline, .interval = std::chrono::milliseconds(50)});
    }

    // One request, one answer; {"ok":false,"error":…} when the connection fails.
    Json request(const Json& req) {
        const std::string line = dump_json(req) + "\n";
        for (std::size_t sent = 0; sent < line.size();) {
            ssize_t n = ::write(fd_, line.data() + sent, line.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Json{{"ok", false}, {"error", "write failed"}};
            sent += static_cast<std::size_t>(n);
        }
        std::size_t nl;
        while ((nl = buffer_.find('\n')) == std::string::npos) {
            char chunk[65536];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Json{{"ok", false}, {"error", "connection closed"}};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        Json out = Json::parse(buffer_.substr(0, nl), nullptr, false);
        buffer_.erase(0, nl + 1);
        return out;
    }

    // `body` is an async function body: "return await …".
    Json eval(const std::string& label, const std::string& body) {
        return request(Json{{"op", "eval"}, {"label", label}, {"script", body}});
    }
    Json list() { return request(Json{{"op", "list"}}); }
    Json quit(int code = 0) { return request(Json{{"op", "quit"}, {"code", code}}); }

    // Polls until the predicate holds for an eval result value or the deadline (scaled) passes.
    bool wait_for(const std::string& label, const std::string& body, const std::function<bool(const Json&)>& ok,
                  std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        return wait_until(
            [&] {
                Json r = eval(label, body);
                return r.value("ok", false) && ok(r["value"]);
            },
            {.deadline = deadline, .interval = std::chrono::milliseconds(50)});
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace bx::testing
