/*
 * Runs the test automation channel. start_test_hooks binds a Unix socket at the path in
 * BREVIX_TEST_SOCKET, and a detached thread accepts clients, each served on its own detached
 * thread. serve_client splits the stream into lines, handle parses each line and dispatches by op,
 * and one JSON answer line goes back. Work on windows, the tray or probes goes through
 * run_on_main_wait, blocking the client thread while the main thread does it. eval also waits on a
 * promise that WebKit's completion callback fulfils.
 */
#include "shell/gtk/test_channel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/tray_appindicator.h"
#include "shell/gtk/window_gtk.h"

namespace bx::shell {

namespace {

// Every failure answer has the form {"ok":false,"error":text}.
Json answer_error(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// Heap box passed through WebKit's async call as user data; eval_done takes it over and sets the
// promise once on each of its paths.
struct EvalWait {
    std::promise<Json> result;
};

void eval_done(GObject* source, GAsyncResult* res, gpointer data) {
    // Adopts the box released in do_eval, so it is freed when this callback returns.
    std::unique_ptr<EvalWait> wait(static_cast<EvalWait*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (!value) {
        // A missing GError still yields an answer, so the waiting thread always gets one from this
        // path.
        wait->result.set_value(answer_error(error ? error->message : "evaluation failed"));
        g_clear_error(&error);
        return;
    }
    // A value with no JSON text, or text that fails to parse, still answers ok, with a null value.
    Json out = nullptr;
    if (char* text = jsc_value_to_json(value, 0)) {
        out = Json::parse(text, nullptr, false);
        if (out.is_discarded()) out = nullptr;
        g_free(text);
    }
    g_object_unref(value);
    wait->result.set_value(Json{{"ok", true}, {"value", out}});
}

// A window's page is ready for scripts once it shows our own page and has finished loading: before
// that a new window holds about:blank, where the page API does not exist yet.
bool page_ready(GtkShell& shell, const std::string& label) {
    bool ready = false;
    (void)shell.run_on_main_wait([&] {
        auto window = shell.window_impl(label);
        if (!window || !window->web_view()) {
            ready = true;  // let the evaluation report the missing window
            return;
        }
        // A view still loading, or one showing another origin, keeps do_eval polling.
        ready = !webkit_web_view_is_loading(window->web_view()) && window->current_uri().starts_with(page_origin);
    });
    return ready;
}

// Polls readiness every 10 ms for up to 30 s, then evaluates even if the page never became ready.
// It then waits up to 60 s for eval_done, so the two waits add up to 90 s.
Json do_eval(GtkShell& shell, const std::string& label, const std::string& script) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!page_ready(shell, label) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The box is released into the call only once the window is found. If the lambda bails out or
    // never runs, the unique_ptr still owns it and frees it here.
    auto wait = std::make_unique<EvalWait>();
    auto future = wait->result.get_future();
    std::string failure;
    bool ok = shell.run_on_main_wait([&] {
        auto window = shell.window_impl(label);
        if (!window || !window->web_view()) {
            failure = "no window labelled " + label;
            return;
        }
        // WebKit awaits the async function's result and then calls eval_done on the main thread;
        // no arguments are passed.
        webkit_web_view_call_async_javascript_function(window->web_view(), script.c_str(),
                                                       static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                       nullptr, eval_done, wait.release());
    });
    if (!ok) return answer_error("the event loop has ended");
    if (!failure.empty()) return answer_error(failure);
    // On timeout the box stays with the pending call, and its promise is set later with nobody
    // waiting on it.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return answer_error("no result within 60 s");
    return future.get();
}

// Collects on the main thread. A visibility or focus query that fails reads as false.
Json do_list(GtkShell& shell) {
    Json list = Json::array();
    bool ok = shell.run_on_main_wait([&] {
        for (auto& w : shell.windows()) {
            auto* impl = static_cast<GtkWindowImpl*>(w.get());
            auto visible = impl->is_visible();
            auto focused = impl->is_focused();
            list.push_back(Json{{"label", impl->label()},
                                {"visible", visible.ok() && *visible},
                                {"focused", focused.ok() && *focused},
                                {"url", impl->current_uri()}});
        }
    });
    if (!ok) return answer_error("the event loop has ended");
    return Json{{"ok", true}, {"windows", list}};
}

// The registry is looked up on this thread and the probe runs on the main thread. A missing
// TestProbes state and an unknown name give the same error.
Json do_probe(GtkShell& shell, const std::string& name) {
    const TestProbes* registered = shell.find_state<TestProbes>();
    if (!registered || !registered->probes.contains(name)) return answer_error("no probe " + name);
    const auto& probe = registered->probes.at(name);
    Json value;
    if (!shell.run_on_main_wait([&] { value = probe(shell); })) return answer_error("the event loop has ended");
    return Json{{"ok", true}, {"value", value}};
}

Json do_tray(GtkShell& shell, const std::string& item) {
    bool found = false;
    if (!shell.run_on_main_wait([&] { found = activate_tray_item(shell.tray(), item); }))
        return answer_error("the event loop has ended");
    if (!found) return answer_error("no tray item " + item);
    return Json{{"ok", true}};
}

// `quit_code` is set when the program is to exit once the answer is out.
Json handle(GtkShell& shell, const std::string& line, std::optional<int>& quit_code) {
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return answer_error("invalid request");
    const std::string op = req.value("op", "");
    if (op == "ping") return Json{{"ok", true}};
    if (op == "list") return do_list(shell);
    if (op == "eval") {
        if (!req.contains("label") || !req["label"].is_string() || !req.contains("script") ||
            !req["script"].is_string())
            return answer_error("eval needs label and script");
        return do_eval(shell, req["label"], req["script"]);
    }
    if (op == "probe") {
        if (!req.contains("name") || !req["name"].is_string()) return answer_error("probe needs a name");
        return do_probe(shell, req["name"]);
    }
    if (op == "tray") {
        if (!req.contains("item") || !req["item"].is_string()) return answer_error("tray needs an item");
        return do_tray(shell, req["item"]);
    }
    if (op == "quit") {
        quit_code = req.contains("code") && req["code"].is_number_integer() ? req["code"].get<int>() : 0;
        return Json{{"ok", true}};
    }
    return answer_error("unknown op " + op);
}

// Handles requests on one connection in order. Each complete line gets one answer, written in full
// before the next line, and a partial line waits in the buffer. The exit is asked for only after
// the quit answer is out, so the client receives it. A failed write closes the connection and ends
// the thread.
void serve_client(GtkShell& shell, int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::optional<int> quit_code;
            std::string out = dump_json(handle(shell, line, quit_code)) + "\n";
            // Loops because write may send only part of the answer.
            for (std::size_t sent = 0; sent < out.size();) {
                ssize_t w = ::write(fd, out.data() + sent, out.size() - sent);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    ::close(fd);
                    return;
                }
                sent += static_cast<std::size_t>(w);
            }
            if (quit_code) shell.exit(*quit_code);
        }
    }
    ::close(fd);
}

// The listening descriptor stays with the accepting thread. Destruction only shuts it down, which
// makes accept fail, so that thread closes it. The path is then removed.
class SocketHooks : public TestHooks {
public:
    SocketHooks(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~SocketHooks() override {
        ::shutdown(fd_, SHUT_RDWR);  // ends the accepting thread
        ::unlink(path_.c_str());
    }

private:
    std::string path_;
    int fd_;
};

}  // namespace

// An unset or empty BREVIX_TEST_SOCKET gives a null hooks object rather than an error.
Result<std::unique_ptr<TestHooks>> start_test_hooks(GtkShell& shell) {
    const char* path = std::getenv("BREVIX_TEST_SOCKET");
    if (!path || !*path) return std::unique_ptr<TestHooks>();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path together with its terminating NUL, so a length equal to the array
    // size is refused.
    if (std::strlen(path) >= sizeof addr.sun_path) return fail("test socket path too long");
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("test socket: ") + std::strerror(errno));
    ::unlink(path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(path, 0600) != 0 ||
        ::listen(fd, 8) != 0) {
        std::string text = std::string("test socket: ") + std::strerror(errno);
        ::close(fd);
        return fail(text);
    }
    // shell is captured by reference, so it must outlive this thread and every client thread.
    std::thread([&shell, fd] {
        for (;;) {
            int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                ::close(fd);
                return;
            }
            // One detached thread per client, so a long eval on one connection does not hold up
            // the others.
            std::thread(serve_client, std::ref(shell), client).detach();
        }
    }).detach();
    return std::unique_ptr<TestHooks>(std::make_unique<SocketHooks>(path, fd));
}

// Only the "updater" plugin can be replaced. A file that is missing, unreadable or not valid JSON
// gives null, which keeps the configured settings.
Json test_plugin_settings(const std::string& name) {
    if (name != "updater") return nullptr;
    const char* path = std::getenv("BREVIX_TEST_UPDATER_SETTINGS");
    if (!path || !*path) return nullptr;
    std::ifstream in(path);
    Json settings = Json::parse(in, nullptr, false);
    return settings.is_discarded() ? Json(nullptr) : settings;
}

// Any value, even an empty one, turns console forwarding on.
bool test_page_console_wanted() { return std::getenv("BREVIX_TEST_CONSOLE") != nullptr; }

}  // namespace bx::shell
