// Capture start in a Wayland session (bench/capture/run.sh starts headless sway and GNOME sessions with one
// output): the time from `brevix --capture` (the command a desktop's key binding runs) to the first frame
// of the overlay that the compositor shows, beside the compositor's own screenshot call measured in the
// same run, its floor:
//   sway    grim writing the output as PPM to /dev/null (protocol, copy, a process start, no encoding)
//   GNOME   the Screenshot portal (what a program gets; Brevix's own path) and, under it, GNOME Shell's
//           own screenshot call
// On sway, slurp (the region selector of grim's region screenshots) is timed the same way: its start to
// its first frame.
//
// What the user sees is read back from the compositor itself, a small patch in the middle of the output
// taken over and over until it shows the overlay's dim over the desktop: a frame the compositor composed
// with the overlay in it. On sway each look is the next composed frame through wlr-screencopy, timed by the
// compositor's own frame time. On GNOME it is the shell's area screenshot (taken as the shell paints its
// next frame), timed when the call comes back, so the figure there runs late by up to one look (printed),
// never early. A frame callback inside the program would tell when a frame was drawn, not when the
// compositor showed it.
//
// Usage: bench_capture_wayland BREVIX WAYLAND_TOOL [runs] (default 9, after one unmeasured start).
#include <gio/gio.h>
#include <spng.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/bench_common.h"
#include "common/gnome_shell.h"
#include "common/wayland_frames.h"
#include "common/wayland_session.h"

using namespace bench;

namespace {

using Patch = std::vector<std::uint32_t>;  // 0xRRGGBB, row by row

constexpr int patch_size = 8;

// One look at a small patch of the screen, and when the compositor showed it (at the latest).
struct Sample {
    Patch px;
    Clock::time_point when;
};

// Looks at the patch through the compositor's own screen reading.
class Probe {
public:
    virtual ~Probe() = default;
    virtual Sample take() = 0;
};

// sway: the next composed frame, with its own time.
class FrameProbe final : public Probe {
public:
    FrameProbe(int x, int y) : x_(x), y_(y) {}

    Sample take() override {
        Shot shot = frames_.take(x_, y_, patch_size, patch_size);
        return {std::move(shot.px), shot.when};
    }

private:
    Frames frames_;
    int x_, y_;
};

// GNOME: the shell's area screenshot, read back from its PNG; the time is when the call came back.
class ShellProbe final : public Probe {
public:
    ShellProbe(GDBusConnection* bus, int x, int y)
        : bus_(bus), x_(x), y_(y), file_(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-probe.png") {}

    Sample take() override {
        gnome_shell_screenshot(bus_, "ScreenshotArea",
                               g_variant_new("(iiiibs)", x_, y_, patch_size, patch_size, FALSE, file_.c_str()));
        Sample out{{}, Clock::now()};
        std::ifstream f(file_, std::ios::binary);
        const std::string png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        fs::remove(file_);
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, png.data(), png.size());
        spng_ihdr ihdr{};
        std::size_t size = 0;
        std::vector<std::uint8_t> px;
        if (spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0) {
            px.resize(size);
            if (spng_decode_image(ctx, px.data(), size, SPNG_FMT_RGBA8, 0) != 0) px.clear();
        }
        spng_ctx_free(ctx);
        if (px.empty() || ihdr.width < patch_size || ihdr.height < patch_size) die("the probe's screenshot failed");
        for (std::size_t y = 0; y < patch_size; ++y)
            for (std::size_t x = 0; x < patch_size; ++x) {
                const std::size_t at = (y * ihdr.width + x) * 4;
                out.px.push_back(std::uint32_t(px[at]) << 16 | std::uint32_t(px[at + 1]) << 8 | px[at + 2]);
            }
        return out;
    }

private:
    GDBusConnection* bus_;
    int x_, y_;
    std::string file_;
};

// Alike but for a channel or two of rounding: the compositor's scaling can shift a pixel by one.
bool same(const Patch& a, const Patch& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int(a[i] >> shift & 0xff) - int(b[i] >> shift & 0xff)) > 2) return false;
    return true;
}

// Darker than `base`: no channel of any pixel lighter (but for rounding), and the whole patch darker by a
// few levels a channel on average (a channel already at 0 stays there). It is the overlay's dim; GNOME also
// changes the screen for a moment when its portal takes a screenshot, before the picture is even taken, and
// not to a dim: taken for the overlay, the runs went on while Brevix's screenshot was still being taken.
bool dimmed(const Patch& a, const Patch& base) {
    long drop = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int d = int(base[i] >> shift & 0xff) - int(a[i] >> shift & 0xff);
            if (d < -2) return false;
            drop += d;
        }
    return drop >= long(a.size()) * 3 * 4;
}

// What a probe waits for: the desktop as it was, any change to it, or the overlay's dim over it.
enum class Look { desktop, changed, dimmed };

bool looks(Look look, const Patch& px, const Patch& base) {
    switch (look) {
        case Look::desktop: return same(px, base);
        case Look::changed: return !same(px, base);
        case Look::dimmed: return dimmed(px, base);
    }
    return false;
}

// Probes until the patch looks as asked against `base`: the time from t0 to when the compositor showed
// it, or negative at the deadline.
double wait_patch(Probe& probe, const Patch& base, Look look, Clock::time_point t0, int timeout_ms = 20000) {
    for (;;) {
        const Sample s = probe.take();
        if (looks(look, s.px, base)) return std::chrono::duration<double, std::milli>(s.when - t0).count();
        if (ms_since(t0) > timeout_ms) return -1;
    }
}

// After a capture ends: the desktop shows again (GNOME fades an overlay out).
void wait_desktop(Probe& probe, const Patch& base, const char* who) {
    if (wait_patch(probe, base, Look::desktop, Clock::now()) < 0)
        die(std::string(who) + ": the desktop did not come back");
}

struct BrevixTimes {
    std::vector<double> first_frame;  // `brevix --capture` → the overlay's first frame on screen
    std::vector<double> asked;        // `brevix --capture` → that process has handed over and ended
};

// Escape ends each capture.
BrevixTimes brevix_runs(Probe& probe, const Patch& base, Input& input, const std::string& bin, int runs) {
    Program p(bin, false);
    p.wait_listening();
    // The first capture loads the pages; it is not counted.
    for (auto t0 = Clock::now();;) {
        const pid_t asker = p.ask_capture(bin);
        const double t = wait_patch(probe, base, Look::dimmed, Clock::now(), 5000);
        if (!wait_child(asker, 20000)) die("brevix --capture did not end");
        if (t >= 0) break;
        if (ms_since(t0) > 60000) die("brevix: no overlay came up");
    }
    BrevixTimes out;
    for (int i = 0; i <= runs; ++i) {
        // The page arms a little after its first frame; Escape before that is lost, so it is sent again.
        for (auto t0 = Clock::now(); wait_patch(probe, base, Look::desktop, Clock::now(), 1000) < 0;) {
            input.send("key Escape");
            if (ms_since(t0) > 20000) die("brevix: Escape did not end the capture");
        }
        if (i == runs) break;
        // The overlays clear at once but leave the screen only a moment later (the program's restore
        // delay); a capture asked for before that first waits for them to go. A key press follows a capture
        // at a person's pace, so the next is asked for once the last has wound down.
        sleep_ms(400);
        const auto t0 = Clock::now();
        const pid_t asker = p.ask_capture(bin);
        // The asking process ends while the probe looks; a thread of its own notes when.
        double asked = -1;
        std::thread reaper([&] {
            if (wait_child(asker, 20000)) asked = ms_since(t0);
        });
        const double t = wait_patch(probe, base, Look::dimmed, t0);
        reaper.join();
        if (t < 0) die("brevix: no overlay after brevix --capture");
        if (asked < 0) die("brevix --capture did not end");
        out.first_frame.push_back(t);
        out.asked.push_back(asked);
    }
    return out;
}

// slurp's start → its first frame (its selection layer over the whole output); ended by a signal.
std::vector<double> slurp_runs(Probe& probe, const Patch& base, int runs) {
    std::vector<double> out;
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i <= runs; ++i) {
        const auto t0 = Clock::now();
        const pid_t pid = spawn({"slurp"}, environ, devnull);
        const double t = wait_patch(probe, base, Look::changed, t0);
        if (t < 0) die("slurp: nothing on screen");
        if (i > 0) out.push_back(t);  // the first start loads its libraries from disk
        stop(pid);
        wait_desktop(probe, base, "slurp");
    }
    close(devnull);
    return out;
}

void print(const char* what, const std::vector<double>& v) {
    std::printf("  %-50s median %7.1f ms   (min %.1f, max %.1f, n %zu)\n", what, median(v),
                *std::min_element(v.begin(), v.end()), worst(v), v.size());
}

void margin(const char* what, const std::vector<double>& ours, const std::vector<double>& floor) {
    const double m = median(ours) - median(floor);
    std::printf("  %-50s %+7.1f ms   (goal <= +150 ms: %s)\n", what, m, m <= 150 ? "met" : "not met");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) die("usage: bench_capture_wayland BREVIX WAYLAND_TOOL [runs]");
    const std::string brevix = argv[1], tool = argv[2];
    const int runs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 9;
    const char* compositor = std::getenv("BX_WL_COMPOSITOR");
    const std::string desktop = compositor ? compositor : "";
    if (desktop != "sway" && desktop != "gnome") die("run it in with-sway.sh or with-gnome.sh");

    const auto [w, h] = first_output(tool);
    std::printf("%s, one output %dx%d, %d runs each\n", desktop.c_str(), w, h, runs);

    Input input(tool);
    input.move(0, h - 1);  // the pointer out of the probe's way
    GDBusConnection* bus = desktop == "gnome" ? gnome_screenshot_caller() : nullptr;
    std::unique_ptr<Probe> probe;
    if (bus) probe = std::make_unique<ShellProbe>(bus, w / 2, h / 2);
    else probe = std::make_unique<FrameProbe>(w / 2, h / 2);

    // The desktop settles (GNOME's start-up animations), then is the base every probe is held against.
    Patch base = probe->take().px;
    for (auto t0 = Clock::now(); ms_since(t0) < 20000;) {
        sleep_ms(500);
        Patch now = probe->take().px;
        if (same(now, base)) break;
        base = now;
    }
    const auto probe_ms = times(runs, [&] { probe->take(); });

    // The floors first, on a desktop no capture has touched yet.
    std::vector<double> grim, slurp, portal, shell;
    if (desktop == "sway") {
        grim = times(runs, [] {
            if (run({"grim", "-t", "ppm", "/dev/null"}) != 0) die("grim failed");
        });
        slurp = slurp_runs(*probe, base, runs);
    } else {
        portal = times(runs, [&] {
            if (run({tool, "portal-screenshot", "/dev/null"}) != 0) die("the Screenshot portal failed");
        });
        const std::string file = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-shell.png";
        shell = times(runs, [&] {
            gnome_shell_screenshot(bus, file);
            fs::remove(file);
        });
    }
    const auto brevix_times = brevix_runs(*probe, base, input, brevix, runs);
    const auto& ours = brevix_times.first_frame;
    std::printf("brevix --capture -> first overlay frame on screen\n");
    print("brevix", ours);
    print("of which: brevix --capture handing over, to its end", brevix_times.asked);
    std::printf("the compositor's own screenshot call (floor)\n");
    if (desktop == "sway") {
        print("grim -t ppm /dev/null", grim);
        std::printf("peer: start -> first frame on screen\n");
        print("slurp (grim's region selector)", slurp);
        std::printf("probe: one look at the %dx%d patch (the next composed frame)\n", patch_size, patch_size);
        print("screen copy", probe_ms);
        std::printf("margins (median)\n");
        margin("brevix - grim", ours, grim);
        std::printf("  %-50s %+7.1f ms\n", "brevix - slurp", median(ours) - median(slurp));
    } else {
        print("Screenshot portal (wayland_tool portal-screenshot)", portal);
        print("GNOME Shell's Screenshot", shell);
        std::printf("peer: none on GNOME (slurp needs the layer shell, which GNOME does not offer)\n");
        std::printf("probe: one look at the %dx%d patch (the figures above run late by up to one)\n", patch_size,
                    patch_size);
        print("GNOME Shell's ScreenshotArea", probe_ms);
        std::printf("margins (median)\n");
        margin("brevix - portal", ours, portal);
        margin("brevix - GNOME Shell's Screenshot", ours, shell);
        // GNOME Shell takes one screenshot at a time for each caller, and the portal's backend is the caller
        // for every program: a call made while Brevix's is still under way is refused (and GNOME's portal
        // backend then leaves Brevix's unanswered). Made once Brevix's are all answered, it answers.
        std::printf("the Screenshot portal for another program after the captures: %s\n",
                    run({tool, "portal-screenshot", "/dev/null"}) == 0 ? "answers" : "FAILED");
        g_object_unref(bus);
    }
    return 0;
}
