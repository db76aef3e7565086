// Capture timings of the whole program under Xvfb on one 3840×2160 monitor showing a desktop-like
// picture, with scrot and maim saving the same screen to PNG as the reference in the same run:
//   (a) shortcut press → overlay mapped and armed (the dim layer on screen)
//   (b) mouse release of a full-monitor selection → PNG complete in the folder (renamed into place)
// Run through bench/capture/run.sh, which starts the X server; BX_COMPOSITOR names a compositing manager
// to run it under.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>
#include <fcntl.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "capture bench: %s\n", what.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string>& argv, char** env = environ, int stdout_fd = -1) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env) != 0) die("cannot start " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int run(const std::vector<std::string>& argv) {
    int status = 0;
    waitpid(spawn(argv), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Probe {
    Display* dpy = XOpenDisplay(nullptr);
    Window root = dpy ? DefaultRootWindow(dpy) : 0;

    unsigned long pixel(int x, int y) {
        XImage* img = XGetImage(dpy, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return ~0ul;
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p;
    }
    // Polls until the probe differs from (or equals) `base`; the elapsed time, or a negative on time-out.
    double wait_pixel(Clock::time_point t0, unsigned long base, bool differ, int timeout_ms = 20000) {
        for (;;) {
            bool d = pixel(probe_x, probe_y) != base;
            if (d == differ) return ms_since(t0);
            if (ms_since(t0) > timeout_ms) return -1;
        }
    }
    void key_combo(std::initializer_list<KeySym> syms) {
        std::vector<KeyCode> codes;
        for (KeySym s : syms) codes.push_back(XKeysymToKeycode(dpy, s));
        for (KeyCode c : codes) XTestFakeKeyEvent(dpy, c, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
        XFlush(dpy);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XFlush(dpy);
    }
    void button(bool down) {
        XTestFakeButtonEvent(dpy, 1, down, CurrentTime);
        XFlush(dpy);
    }
    int probe_x = 40, probe_y = 2000;
};

struct Program {
    fs::path home, shots;
    pid_t pid = 0;

    Program(const std::string& bin, bool copy) {
        char tmpl[] = "/tmp/bx-bench-XXXXXX";
        if (!mkdtemp(tmpl)) die("no temp folder");
        home = tmpl;
        shots = home / "shots";
        fs::create_directories(home / ".config" / "Brevix");
        fs::create_directories(shots);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        std::ofstream(home / ".config" / "Brevix" / "settings.json")
            << "{\"shortcut\":\"Control+Backquote\",\"copy_to_clipboard\":" << (copy ? "true" : "false")
            << ",\"save_enabled\":true,\"open_editor\":false,\"save_dir\":\"" << shots.string()
            << "\",\"filename_pattern\":\"bench-{HH}{mm}{ss}\",\"image_format\":\"png\",\"jpeg_quality\":90,"
               "\"show_toast\":false,\"autostart\":false,\"show_tray_icon\":true,\"first_run_done\":true,"
               "\"auto_check_updates\":false,\"skipped_version\":\"\"}";
        std::vector<std::string> env_store;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
            env_store.push_back(v);
        }
        env_store.push_back("HOME=" + home.string());
        env_store.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
        std::vector<char*> env;
        for (auto& v : env_store) env.push_back(v.data());
        env.push_back(nullptr);
        int devnull = open("/dev/null", O_WRONLY);
        pid = spawn({bin, "--autostart"}, env.data(), devnull);
        close(devnull);
    }
    ~Program() {
        kill(pid, SIGTERM);
        int status;
        for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i) sleep_ms(50);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

// Presses the shortcut until a capture comes up (the program may still be starting), then ends it.
void warm_up(Probe& s, unsigned long base) {
    auto t0 = Clock::now();
    for (;;) {
        s.key_combo({XK_Control_L, XK_grave});
        if (s.wait_pixel(Clock::now(), base, true, 1500) >= 0) break;
        if (ms_since(t0) > 60000) die("no overlay came up");
    }
    sleep_ms(300);
    s.key_combo({XK_Escape});
    if (s.wait_pixel(Clock::now(), base, false) < 0) die("the overlay did not go");
    sleep_ms(300);
}

std::vector<double> shortcut_to_armed(Probe& s, unsigned long base, int n, bool with_xdotool) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        if (with_xdotool) spawn({"xdotool", "key", "ctrl+grave"});
        else s.key_combo({XK_Control_L, XK_grave});
        double t = s.wait_pixel(t0, base, true);
        if (t < 0) die("no overlay after the shortcut");
        out.push_back(t);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {}
        sleep_ms(250);
        s.key_combo({XK_Escape});
        if (s.wait_pixel(Clock::now(), base, false) < 0) die("the overlay did not go");
        sleep_ms(250);
    }
    return out;
}

std::vector<double> release_to_file(Probe& s, unsigned long base, const fs::path& shots, int n) {
    std::vector<double> out;
    int in = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(in, shots.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    for (int i = 0; i < n; ++i) {
        s.key_combo({XK_Control_L, XK_grave});
        if (s.wait_pixel(Clock::now(), base, true) < 0) die("no overlay");
        sleep_ms(250);
        s.move(0, 0);
        s.button(true);
        s.move(1920, 1080);
        s.move(3839, 2159);
        sleep_ms(100);
        char drain[4096];
        while (read(in, drain, sizeof drain) > 0) {}
        auto t0 = Clock::now();
        s.button(false);
        double t = -1;
        while (t < 0 && ms_since(t0) < 20000) {
            pollfd p{in, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            alignas(inotify_event) char buf[4096];
            ssize_t len = read(in, buf, sizeof buf);
            for (ssize_t off = 0; off < len;) {
                auto* ev = reinterpret_cast<inotify_event*>(buf + off);
                std::string name = ev->len ? ev->name : "";
                if (name.size() > 4 && name.substr(name.size() - 4) == ".png" && name[0] != '.') t = ms_since(t0);
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        if (t < 0) die("no file was saved");
        out.push_back(t);
        if (s.wait_pixel(Clock::now(), base, false) < 0) die("the overlay did not go");
        for (auto& e : fs::directory_iterator(shots)) fs::remove(e.path());
        sleep_ms(300);
    }
    close(in);
    return out;
}

std::vector<double> reference(const std::vector<std::string>& argv, int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        if (run(argv) != 0) die("reference failed: " + argv[0]);
        out.push_back(ms_since(t0));
        fs::remove(argv.back());
    }
    return out;
}

void print(const char* what, const std::vector<double>& v) {
    std::printf("  %-52s median %7.1f ms   (min %.1f, max %.1f, n %zu)\n", what, median(v),
                *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) die("usage: bench_capture BREVIX SCREEN_FIXTURE [runs]");
    const std::string brevix = argv[1], fixture = argv[2];
    const int n = argc > 3 ? std::atoi(argv[3]) : 7;

    // The picture stays while the fixture holds its connection.
    int pipefd[2];
    if (pipe(pipefd) != 0) die("pipe");
    pid_t painter = spawn({fixture, "paint-photo"}, environ, pipefd[1]);
    close(pipefd[1]);
    char ready[16] = {};
    if (read(pipefd[0], ready, sizeof ready - 1) <= 0) die("the screen fixture did not paint");

    Probe s;
    if (!s.dpy) die("no display");
    pid_t compositor = 0;
    if (const char* cm = std::getenv("BX_COMPOSITOR"); cm && *cm) {
        compositor = spawn({cm});
        const Atom owner = XInternAtom(s.dpy, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(s.dpy))).c_str(), False);
        for (auto t0 = Clock::now(); XGetSelectionOwner(s.dpy, owner) == 0; sleep_ms(20))
            if (ms_since(t0) > 20000) die("the compositing manager did not start");
        sleep_ms(500);  // its first full repaint
        std::printf("compositing manager: %s\n", cm);
    }
    XWindowAttributes a;
    XGetWindowAttributes(s.dpy, s.root, &a);
    std::printf("screen %dx%d, %d runs each\n", a.width, a.height, n);
    const unsigned long base = s.pixel(s.probe_x, s.probe_y);

    std::vector<double> armed_xtest, armed_xdotool, file_copy_save, file_save;
    {
        Program p(brevix, true);
        warm_up(s, base);
        armed_xtest = shortcut_to_armed(s, base, n, false);
        armed_xdotool = shortcut_to_armed(s, base, n, true);
        file_copy_save = release_to_file(s, base, p.shots, n);
    }
    {
        Program p(brevix, false);
        warm_up(s, base);
        file_save = release_to_file(s, base, p.shots, n);
    }
    auto scrot = reference({"scrot", "-o", "/tmp/bx-bench-scrot.png"}, n);
    auto maim = reference({"maim", "/tmp/bx-bench-maim.png"}, n);

    std::printf("(a) shortcut press -> overlay mapped and armed (dim layer on screen)\n");
    print("key press through XTest", armed_xtest);
    print("`xdotool key ctrl+grave` (includes starting xdotool)", armed_xdotool);
    std::printf("(b) mouse release of a full-monitor selection -> PNG complete in the folder\n");
    print("clipboard + save", file_copy_save);
    print("save only", file_save);
    std::printf("references: full-screen PNG by other tools\n");
    print("scrot", scrot);
    print("maim", maim);
    std::printf("ratios\n");
    std::printf("  (a) XTest / 100 ms goal                      %.2f\n", median(armed_xtest) / 100.0);
    std::printf("  (b) clipboard + save / scrot                 %.2f   (goal <= 0.25)\n", median(file_copy_save) / median(scrot));
    std::printf("  (b) save only / scrot                        %.2f\n", median(file_save) / median(scrot));
    std::printf("  (b) clipboard + save / maim                  %.2f\n", median(file_copy_save) / median(maim));
    std::printf("  scrot / maim                                 %.2f\n", median(scrot) / median(maim));

    if (compositor) {
        kill(compositor, SIGTERM);
        waitpid(compositor, nullptr, 0);
    }
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);
    XCloseDisplay(s.dpy);
    return 0;
}
