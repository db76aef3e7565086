// Capture timings of the whole program under Xvfb on one monitor (3840×2160 unless run.sh is given another
// size) showing a desktop-like picture, with scrot and maim saving the same screen to PNG as the reference
// in the same run:
//   (a) shortcut press → overlay mapped and armed (the dim layer on screen)
//   (b) mouse release of a full-monitor selection → PNG complete in the folder (renamed into place)
// Run through bench/capture/run.sh, which starts the X server; BX_COMPOSITOR names a compositing manager
// to run it under.
#include "common/bench_common.h"

#include <X11/keysym.h>
#include <poll.h>
#include <sys/inotify.h>

using namespace bench;

namespace {

// The probe: a spot of the screen that the overlay dims, near its bottom-left corner at any size.
struct Probe : XClient {
    int probe_x = 40, probe_y = std::max(0, height - 160);

    double wait_pixel(Clock::time_point t0, unsigned long base, bool differ, int timeout_ms = 20000) const {
        return XClient::wait_pixel(probe_x, probe_y, t0, base, differ, timeout_ms);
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
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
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
        while (read(in, drain, sizeof drain) > 0) {
        }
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
    const pid_t compositor = start_compositor(s);
    std::printf("screen %dx%d, %d runs each\n", s.width, s.height, n);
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
    std::printf("  (b) clipboard + save / scrot                 %.2f   (goal <= 0.25)\n",
                median(file_copy_save) / median(scrot));
    std::printf("  (b) save only / scrot                        %.2f\n", median(file_save) / median(scrot));
    std::printf("  (b) clipboard + save / maim                  %.2f\n", median(file_copy_save) / median(maim));
    std::printf("  scrot / maim                                 %.2f\n", median(scrot) / median(maim));

    if (compositor) {
        kill(compositor, SIGTERM);
        waitpid(compositor, nullptr, 0);
    }
    kill(painter, SIGTERM);
    waitpid(painter, nullptr, 0);
    return 0;
}
