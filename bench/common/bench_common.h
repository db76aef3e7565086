// Helpers the benchmarks share: timing and statistics, starting programs (Brevix in a scratch home),
// and reading the screen back and driving the pointer and keyboard through XTest.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#if __has_include(<X11/extensions/XTest.h>)
#include <X11/extensions/XTest.h>
#define BENCH_HAS_XTEST 1
#endif
#undef Status
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
inline double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Each call's time in ms, `runs` of them after one unmeasured warm-up call.
inline std::vector<double> times(int runs, const std::function<void()>& call) {
    call();
    std::vector<double> out;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        call();
        out.push_back(ms_since(t0));
    }
    return out;
}

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(1);
}

// Starts argv[0] (looked up on PATH) with `env`; stdout goes to `stdout_fd` when given.
inline pid_t spawn(const std::vector<std::string>& argv, char** env = environ, int stdout_fd = -1) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&fa);
    if (err != 0) die("cannot start " + argv[0]);
    return pid;
}

inline int run(const std::vector<std::string>& argv) {
    int status = 0;
    waitpid(spawn(argv), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a child to end: false when it has not within `timeout_ms` (it is then killed).
inline bool wait_child(pid_t pid, int timeout_ms) {
    int status;
    for (auto t0 = Clock::now(); waitpid(pid, &status, WNOHANG) == 0; sleep_ms(5))
        if (ms_since(t0) > timeout_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
    return true;
}

// Asks a child to end, then kills it when it has not within five seconds.
inline void stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status;
    for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) sleep_ms(50);
    if (kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
}

// A private home (settings folder, runtime folder) that is removed with this object.
struct ScratchHome {
    fs::path path;

    explicit ScratchHome(const std::string& settings_json) {
        char tmpl[] = "/tmp/bx-bench-XXXXXX";
        if (!mkdtemp(tmpl)) die("no temp folder");
        path = tmpl;
        fs::create_directories(path / ".config" / "Brevix");
        fs::create_directories(path / "run");
        fs::permissions(path / "run", fs::perms::owner_all);
        write_settings(settings_json);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;
    ~ScratchHome() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }

    void write_settings(const std::string& json) const {
        std::ofstream(path / ".config" / "Brevix" / "settings.json") << json;
    }

    // This process's environment with HOME and the runtime folder here and no other XDG folders (a Wayland
    // session's WAYLAND_DISPLAY must then be a full path, as the session scripts give it).
    std::vector<std::string> environment() const {
        std::vector<std::string> out;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            // The session's kind and desktop stay: they choose the display platform and the shortcut path.
            const bool session = v.rfind("XDG_SESSION_TYPE=", 0) == 0 || v.rfind("XDG_CURRENT_DESKTOP=", 0) == 0;
            if (v.rfind("HOME=", 0) == 0 || (v.rfind("XDG_", 0) == 0 && !session) ||
                v.rfind("BREVIX_TEST_SOCKET=", 0) == 0)
                continue;
            out.push_back(v);
        }
        out.push_back("HOME=" + path.string());
        out.push_back("XDG_RUNTIME_DIR=" + (path / "run").string());
        return out;
    }

    pid_t start(const std::vector<std::string>& argv, bool quiet) const {
        auto store = environment();
        std::vector<char*> env;
        for (auto& v : store) env.push_back(v.data());
        env.push_back(nullptr);
        const int devnull = quiet ? open("/dev/null", O_WRONLY) : -1;
        const pid_t pid = spawn(argv, env.data(), devnull);
        if (devnull >= 0) close(devnull);
        return pid;
    }
};

// Settings for a resident Brevix that saves into `shots` with Control+` as its shortcut.
inline std::string capture_settings(const fs::path& shots, bool copy) {
    return std::string("{\"shortcut\":\"Control+Backquote\",\"copy_to_clipboard\":") + (copy ? "true" : "false") +
           ",\"save_enabled\":true,\"open_editor\":false,\"save_dir\":\"" + shots.string() +
           "\",\"filename_pattern\":\"bench-{HH}{mm}{ss}\",\"image_format\":\"png\",\"jpeg_quality\":90,"
           "\"show_toast\":false,\"autostart\":false,\"show_tray_icon\":true,\"first_run_done\":true,"
           "\"auto_check_updates\":false,\"skipped_version\":\"\"}";
}

// Brevix resting in the tray ("--autostart") in a scratch home, stopped and cleaned up with this object.
struct Program {
    ScratchHome home;
    fs::path shots;
    pid_t pid = 0;

    Program(const std::string& bin, bool copy) : home("{}"), shots(home.path / "shots") {
        fs::create_directories(shots);
        home.write_settings(capture_settings(shots, copy));
        pid = home.start({bin, "--autostart"}, true);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(pid); }

    // Waits until the instance listens for later starts (its socket in the runtime folder), so that a
    // `brevix --capture` reaches it instead of becoming a second instance.
    void wait_listening() const {
        for (auto t0 = Clock::now();; sleep_ms(20)) {
            for (const auto& e :
                 fs::recursive_directory_iterator(home.path / "run", fs::directory_options::skip_permission_denied))
                if (e.path().filename() == "instance.sock") return;
            if (ms_since(t0) > 60000) die("brevix did not come up");
        }
    }
    // Asks the running instance for a capture, as a desktop's key binding does: through the capture
    // starter beside the program where it was built. The asking process ends once the instance has the
    // request.
    pid_t ask_capture(const std::string& bin) const {
        const fs::path starter = fs::path(bin).parent_path() / "brevix-capture";
        if (::access(starter.c_str(), X_OK) == 0) return home.start({starter.string()}, true);
        return home.start({bin, "--capture"}, true);
    }
};

// One client connection that reads the screen back and plays input through XTest.
struct XClient {
    Display* dpy = XOpenDisplay(nullptr);
    Window root = dpy ? DefaultRootWindow(dpy) : 0;
    int width = dpy ? DisplayWidth(dpy, DefaultScreen(dpy)) : 0;
    int height = dpy ? DisplayHeight(dpy, DefaultScreen(dpy)) : 0;

    XClient() {
        if (!dpy) die("no X display");
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    ~XClient() { XCloseDisplay(dpy); }

    // The screen's pixels (0xRRGGBB) in a rectangle, row by row; empty when the server refused.
    std::vector<std::uint32_t> read(int x, int y, int w, int h) const {
        std::vector<std::uint32_t> out;
        XImage* img = XGetImage(dpy, root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!img) return out;
        out.reserve(std::size_t(w) * std::size_t(h));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) out.push_back(std::uint32_t(XGetPixel(img, i, j)) & 0xffffffu);
        XDestroyImage(img);
        return out;
    }
    unsigned long pixel(int x, int y) const {
        auto p = read(x, y, 1, 1);
        return p.empty() ? ~0ul : p[0];
    }
    // Polls one pixel until it differs from (or equals) `base`: the time since t0, or negative on time-out.
    double wait_pixel(int x, int y, Clock::time_point t0, unsigned long base, bool differ,
                      int timeout_ms = 20000) const {
        for (;;) {
            if ((pixel(x, y) != base) == differ) return ms_since(t0);
            if (ms_since(t0) > timeout_ms) return -1;
        }
    }

#ifdef BENCH_HAS_XTEST
    void key_combo(std::initializer_list<KeySym> syms) const {
        std::vector<KeyCode> codes;
        for (KeySym s : syms) codes.push_back(XKeysymToKeycode(dpy, s));
        for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
        XFlush(dpy);
    }
    void move(int x, int y) const {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XFlush(dpy);
    }
    void button(bool down, unsigned number = 1) const {
        XTestFakeButtonEvent(dpy, number, down, CurrentTime);
        XFlush(dpy);
    }
#endif
};

// Starts the compositing manager BX_COMPOSITOR names, if any, and waits for it to own the screen: its
// process, or 0.
inline pid_t start_compositor(const XClient& s) {
    const char* cm = std::getenv("BX_COMPOSITOR");
    if (!cm || !*cm) return 0;
    const pid_t pid = spawn({cm});
    const Atom owner = XInternAtom(s.dpy, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(s.dpy))).c_str(), False);
    for (auto t0 = Clock::now(); XGetSelectionOwner(s.dpy, owner) == 0; sleep_ms(20))
        if (ms_since(t0) > 20000) die("the compositing manager did not start");
    sleep_ms(500);  // its first full repaint
    std::printf("compositing manager: %s\n", cm);
    return pid;
}

}  // namespace bench
