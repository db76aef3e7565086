// How closely the selection follows the pointer in a wlroots session (bench/overlay_drag/run.sh starts a
// headless sway with one output): during a drag on the capture overlay, the time from a pointer move
// (the tests' virtual pointer) to the first frame the compositor composed whose selection edge stands at
// the new position. Frames are read through wlr-screencopy, one after the other, each with the time the
// compositor gives it, so a figure is the frame's own time and not when the benchmark got to look.
// Measured in the same run and the same way for slurp, the region selector of grim's region screenshots
// (its outside lightened, its inside clear), as the reference.
//   bench_overlay_drag_wayland BREVIX WAYLAND_TOOL [moves]
#include <cstring>
#include <fstream>
#include <random>

#include "common/bench_common.h"
#include "common/wayland_frames.h"
#include "common/wayland_session.h"
#include "overlay_drag/drag_probes.h"

using namespace bench;
namespace {

// The screen as the probes see it: the rectangle around the boxes, from the next frame.
struct FrameScreen {
    Frames& frames;
    int width, height;
    Shot last;

    const Shot& around(const std::vector<Box>& boxes) {
        int x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (const Box& b : boxes) {
            x0 = std::min(x0, b.x);
            y0 = std::min(y0, b.y);
            x1 = std::max(x1, b.x + b.w);
            y1 = std::max(y1, b.y + b.h);
        }
        last = frames.take(x0, y0, x1 - x0, y1 - y0);
        return last;
    }
    const Shot& around(const Probes& p) {
        return around(std::vector<Box>{p.inside_right, p.outside_right, p.inside_bottom, p.outside_bottom});
    }
};

// Frame after frame until one shows the corner: that frame's time since t0, or negative.
double wait_shown(FrameScreen& s, const Probes& p, Clock::time_point t0, int timeout_ms) {
    for (;;) {
        const Shot& shot = s.around(p);
        if (p.shown(shot)) return std::chrono::duration<double, std::milli>(shot.when - t0).count();
        if (ms_since(t0) > timeout_ms) return -1;
    }
}

// A spot far from the drag: not the texture while an overlay shows.
bool overlay_up(FrameScreen& s) {
    const Box spot{s.width - 40, s.height - 40, 4, 4};
    return !box_is(s.around(std::vector<Box>{spot}), spot, true);
}

bool wait_overlay(FrameScreen& s, bool up, int timeout_ms) {
    for (auto t0 = Clock::now(); overlay_up(s) != up;)
        if (ms_since(t0) > timeout_ms) return false;
    return true;
}

// Presses at the anchor and drags to the first corner: whether that selection came on screen.
bool start_drag(FrameScreen& s, const Input& input, const Drag& d, int timeout_ms, std::string* state) {
    input.move(d.ax, d.ay);
    input.send("press left");
    input.move(d.ax + 6, d.ay + 6);
    input.move(d.x0, d.y0);
    const Probes first = Probes::at(d.ax, d.ay, d.x0, d.y0, d.x0, d.y0);
    if (wait_shown(s, first, Clock::now(), timeout_ms) >= 0) return true;
    *state = first.describe(s.around(first));
    return false;
}

// The headless output's refresh (60 Hz), and the moves' places in it, the same in every run.
constexpr unsigned refresh_us = 16667;
std::minstd_rand phase(7);

// Drags on from the first corner: the latency of each measured move, in ms.
std::vector<double> drag(FrameScreen& s, const Input& input, const Drag& d, int moves, const char* who) {
    std::vector<double> out;
    int x = d.x0, y = d.y0;
    for (int i = 0; i < d.warm_moves + moves; ++i) {
        const int nx = x + d.step, ny = y + d.step;
        const Probes p = Probes::at(d.ax, d.ay, nx, ny, x, y);
        if (!p.dimmed_before(s.around(p))) die(std::string(who) + ": the area the next move uncovers is not dimmed");
        // A hand moves at any point of the output's refresh; right after a frame every move would wait
        // for the next one whole.
        std::this_thread::sleep_for(std::chrono::microseconds(phase() % refresh_us));
        const auto t0 = Clock::now();
        input.move(nx, ny);
        const double t = wait_shown(s, p, t0, 10000);
        if (t < 0)
            die(std::string(who) + ": the selection did not follow a move within 10 s (" + p.describe(s.last) + ")");
        if (i >= d.warm_moves) out.push_back(t);
        x = nx;
        y = ny;
    }
    return out;
}

std::vector<double> measure_brevix(FrameScreen& s, const Input& input, const std::string& brevix, int moves) {
    Program p(brevix, false);
    p.wait_listening();
    const Drag d = plan(s);
    input.move(d.ax, d.ay);
    const auto capture = [&] {
        const pid_t asker = p.ask_capture(brevix);
        const bool up = wait_overlay(s, true, 5000);
        if (!wait_child(asker, 20000)) die("the capture command did not end");
        return up;
    };
    // The first capture waits for the program to come up; it ends unmeasured, so the measured one finds
    // its pages loaded.
    for (auto t0 = Clock::now(); !capture();)
        if (ms_since(t0) > 60000) die("brevix: no overlay came up");
    for (auto t0 = Clock::now(); !wait_overlay(s, false, 1000);) {
        input.send("key Escape");  // lost when sent before the page arms
        if (ms_since(t0) > 20000) die("brevix: the overlay did not go after Escape");
    }
    // A press before the page arms selects nothing; the release then leaves the overlay up for another try.
    std::string state;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 5) die("brevix: no selection on screen after pressing and dragging (" + state + ")");
        if (!overlay_up(s) && !capture()) die("brevix: no overlay after the capture command");
        sleep_ms(300);
        if (start_drag(s, input, d, 5000, &state)) break;
        input.send("release left");
        (void)wait_overlay(s, false, 2000);
    }
    auto out = drag(s, input, d, moves, "brevix");
    input.send("release left");  // finishes the capture
    if (!wait_overlay(s, false, 20000)) die("brevix: the overlay did not go after the release");
    return out;
}

std::vector<double> measure_slurp(FrameScreen& s, const Input& input, int moves) {
    const Drag d = plan(s);
    input.move(d.ax, d.ay);
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn({"slurp"}, environ, devnull);
    close(devnull);
    if (!wait_overlay(s, true, 20000)) die("slurp: nothing on screen");
    std::string state;
    if (!start_drag(s, input, d, 20000, &state)) die("slurp: no selection on screen (" + state + ")");
    auto out = drag(s, input, d, moves, "slurp");
    input.send("release left");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!wait_overlay(s, false, 20000)) die("slurp: its layer did not go");
    return out;
}

// The texture as the desktop's background, through swaybg (which sway starts for it), shown 1:1.
void show_texture(FrameScreen& s) {
    const std::string file = "/tmp/bench-drag-texture-" + std::to_string(getpid()) + ".ppm";
    {
        std::ofstream f(file, std::ios::binary);
        f << "P6\n" << s.width << " " << s.height << "\n255\n";
        std::string row;
        for (int y = 0; y < s.height; ++y) {
            row.clear();
            for (int x = 0; x < s.width; ++x) {
                const std::uint32_t t = texture(x, y);
                row += char(t >> 16);
                row += char(t >> 8 & 0xff);
                row += char(t & 0xff);
            }
            f << row;
        }
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);  // sway runs as another user
    if (run({"swaymsg", "-q", "output * bg " + file + " center"}) != 0) die("swaymsg refused the background");
    const Box spot{s.width / 2, s.height / 2, 4, 4};
    for (auto t0 = Clock::now(); !box_is(s.around(std::vector<Box>{spot}), spot, true);)
        if (ms_since(t0) > 20000) die("the background did not show");
    fs::remove(file);  // swaybg has read it
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) die("usage: bench_overlay_drag_wayland BREVIX WAYLAND_TOOL [moves]");
    const std::string brevix = argv[1], tool = argv[2];
    const int moves = argc > 3 ? std::max(12, std::atoi(argv[3])) : 20;

    Frames frames;
    FrameScreen s{frames, frames.width, frames.height, {}};
    const Input input(tool);
    show_texture(s);
    const Drag d = plan(s);
    if (moves > room(s, d)) die("at most " + std::to_string(room(s, d)) + " moves fit on this output");
    std::printf("sway, output %dx%d: %d pointer moves of %d px right and down during a drag, after %d unmeasured\n",
                s.width, s.height, moves, d.step, d.warm_moves);

    const auto slurp = measure_slurp(s, input, moves);
    const auto brevix_ms = measure_brevix(s, input, brevix, moves);

    std::printf("pointer move -> first composed frame with the selection edge at the new position\n");
    report(brevix_ms, "slurp (reference)", slurp, s.width * s.height > 1920 * 1080);
    return 0;
}
