// Capture start in a Wayland session (bench/capture/run.sh starts headless sway, GNOME and KWin sessions
// with one output): the time from the capture command a desktop's key binding runs (brevix-capture) to the
// first frame of the overlay that the compositor shows, beside the compositor's own screenshot calls timed
// in turn with Brevix's captures, the floor:
//   sway    grim writing the output as PPM to /dev/null (protocol, copy, a process start, no encoding)
//   GNOME   the Screenshot portal (what a program gets; Brevix's own path) and, under it, GNOME Shell's
//           own screenshot call
//   KWin    the Screenshot portal (Brevix's path there too) and KWin's own ScreenShot2 call for the whole
//           layout, its raw pixels read from the pipe
// Where the layer shell is offered (sway, KWin), slurp (the region selector of grim's region screenshots)
// is timed the same way: its start to its first frame.
//
// What the user sees is read back from the compositor itself (common/screen_reader.h), a small patch in
// the middle of the output taken over and over until it shows the overlay's dim over the desktop: a frame
// the compositor composed with the overlay in it. On sway each look has the compositor's own frame time;
// on GNOME and KWin it is timed when the call comes back, so the figure there runs late by up to one look
// (printed), never early. A frame callback inside the program would tell when a frame was drawn, not when
// the compositor showed it. KWin's own background is black, where no dim shows: the tests' pattern window
// goes under the patch there.
//
// Usage: bench_capture_wayland BREVIX WAYLAND_TOOL [runs] (default 9, after one unmeasured start); the
// pattern window is wayland_fixture beside WAYLAND_TOOL.
#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <functional>

#include "common/bench_common.h"
#include "common/screen_reader.h"
#include "common/wayland_session.h"

using namespace bench;

namespace {

using Patch = std::vector<std::uint32_t>;  // 0xRRGGBB, row by row

constexpr int patch_size = 8;

// Looks at the patch in the middle of the output through the compositor's own screen reading.
class Probe {
public:
    Probe(ScreenReader& reader, int x, int y) : reader_(reader), x_(x), y_(y) {}
    Shot take() { return reader_.take(x_, y_, patch_size, patch_size); }

private:
    ScreenReader& reader_;
    int x_, y_;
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
        const Shot s = probe.take();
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
    std::vector<double> first_frame;  // the capture command → the overlay's first frame on screen
    std::vector<double> asked;        // the capture command → that process has handed over and ended
};

// Escape ends each capture. `between` runs before each measured one, once the desktop shows again.
BrevixTimes brevix_runs(Probe& probe, const Patch& base, Input& input, const std::string& bin, int runs,
                        const std::function<void()>& between) {
    Program p(bin, false);
    p.wait_listening();
    // The first capture loads the pages; it is not counted.
    for (auto t0 = Clock::now();;) {
        const pid_t asker = p.ask_capture(bin);
        const double t = wait_patch(probe, base, Look::dimmed, Clock::now(), 5000);
        if (!wait_child(asker, 20000)) die("the capture command did not end");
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
        between();
        wait_desktop(probe, base, "a floor's screenshot");
        const auto t0 = Clock::now();
        const pid_t asker = p.ask_capture(bin);
        // The asking process ends while the probe looks; a thread of its own notes when.
        double asked = -1;
        std::thread reaper([&] {
            if (wait_child(asker, 20000)) asked = ms_since(t0);
        });
        const double t = wait_patch(probe, base, Look::dimmed, t0);
        reaper.join();
        if (t < 0) die("brevix: no overlay after the capture command");
        if (asked < 0) die("the capture command did not end");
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

void print(const std::string& what, const std::vector<double>& v) {
    std::printf("  %-60s median %7.1f ms   (min %.1f, max %.1f, n %zu)\n", what.c_str(), median(v),
                *std::min_element(v.begin(), v.end()), worst(v), v.size());
}

// A screenshot call of the desktop's own, timed beside Brevix.
struct Reference {
    std::string name;
    std::function<void()> call;
    bool floor = true;  // the goal (Brevix within 150 ms of it) is held against it
    std::vector<double> times = {};
};

Reference portal_reference(const std::string& tool) {
    return {.name = "Screenshot portal (wayland_tool portal-screenshot)", .call = [tool] {
                if (run({tool, "portal-screenshot", "/dev/null"}) != 0) die("the Screenshot portal failed");
            }};
}

// What differs from one desktop to the next.
struct Desktop {
    bool portal = false;                // Brevix's pictures come through the Screenshot portal, its floor
    std::vector<Reference> references;  // the desktop's own calls
    const char* no_peer = nullptr;      // why slurp does not run there; null where it does
    bool black = false;                 // its own background is black, where no dim would show
};

Desktop desktop_for(const std::string& name) {
    if (name == "sway")
        return {.references = {{.name = "grim -t ppm /dev/null", .call = [] {
                                    if (run({"grim", "-t", "ppm", "/dev/null"}) != 0) die("grim failed");
                                }}}};
    if (name == "gnome")
        return {.portal = true,
                .references = {{.name = "GNOME Shell's Screenshot",
                                .call =
                                    [] {
                                        const std::string file =
                                            fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-shell.png";
                                        GDBusConnection* bus = gnome_screenshot_caller();
                                        gnome_shell_screenshot(bus, file);
                                        g_object_unref(bus);
                                        fs::remove(file);
                                    }}},
                .no_peer = "slurp needs the layer shell, which GNOME does not offer"};
    if (name == "kwin")
        return {.portal = true,
                .references = {{.name = "KWin's ScreenShot2 CaptureWorkspace, pixels read",
                                .call =
                                    [] {
                                        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
                                        if (!bus) die("no session bus");
                                        (void)kwin_screenshot_workspace(bus);
                                        g_object_unref(bus);
                                    },
                                .floor = false}},
                .black = true};
    die("run it in with-sway.sh, with-gnome.sh or with-kwin.sh");
}

// The tests' pattern window on every output, until this ends; its lines (input it gets) are read and
// dropped, so that it never stops on a full pipe.
class PatternWindow {
public:
    explicit PatternWindow(const std::string& fixture) {
        FILE* from = nullptr;
        pid_ = spawn_piped({fixture, "window"}, &to_, &from);
        // Input it gets (the pointer over it) may come before.
        for (char line[512]; std::strncmp(line, "ready", 5) != 0;)
            if (!std::fgets(line, sizeof line, from)) die("the pattern window did not come up");
        drain_ = std::thread([from] {
            for (char rest[512]; std::fgets(rest, sizeof rest, from);) {
            }
            std::fclose(from);
        });
    }
    PatternWindow(const PatternWindow&) = delete;
    PatternWindow& operator=(const PatternWindow&) = delete;
    ~PatternWindow() {
        close(to_);  // it ends when its input closes
        waitpid(pid_, nullptr, 0);
        drain_.join();
    }

private:
    pid_t pid_ = 0;
    int to_ = -1;
    std::thread drain_;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) die("usage: bench_capture_wayland BREVIX WAYLAND_TOOL [runs]");
    const std::string brevix = argv[1], tool = argv[2];
    const int runs = argc > 3 ? std::max(3, std::atoi(argv[3])) : 9;
    const char* compositor = std::getenv("BX_WL_COMPOSITOR");
    const std::string name = compositor ? compositor : "";
    Desktop desktop = desktop_for(name);
    if (desktop.portal) desktop.references.insert(desktop.references.begin(), portal_reference(tool));

    const auto [w, h] = first_output(tool);
    std::printf("%s, one output %dx%d, %d runs each\n", name.c_str(), w, h, runs);

    Input input(tool);
    input.move(0, h - 1);  // the pointer out of the probe's way
    std::unique_ptr<PatternWindow> pattern;
    if (desktop.black) pattern = std::make_unique<PatternWindow>(fs::path(tool).parent_path() / "wayland_fixture");
    const auto reader = screen_reader(name);
    Probe probe(*reader, w / 2, h / 2);

    // The desktop settles (start-up animations), then is the base every probe is held against.
    Patch base = probe.take().px;
    for (auto t0 = Clock::now(); ms_since(t0) < 20000;) {
        sleep_ms(500);
        Patch now = probe.take().px;
        if (same(now, base)) break;
        base = now;
    }
    const auto probe_ms = times(runs, [&] { probe.take(); });

    // Each call once unmeasured, on a desktop no capture has touched yet; then timed in turn with Brevix's
    // captures, so that a load that changes during the run weighs on both alike. Where a look is a screenshot
    // call of the desktop's own (GNOME, KWin), the probe keeps the compositor busy while it waits for the
    // overlay, and Brevix's screenshot competes with it, the floor's not: the floor is also timed while the
    // probe looks, which tells how much of the margin that is.
    for (Reference& r : desktop.references) r.call();
    std::vector<double> floor_probed;
    const auto floors = [&] {
        for (Reference& r : desktop.references) {
            const auto t0 = Clock::now();
            r.call();
            r.times.push_back(ms_since(t0));
        }
        if (reader->frame_timed()) return;
        std::atomic<bool> done{false};
        std::thread looking([&] {
            while (!done) probe.take();
        });
        const auto t0 = Clock::now();
        desktop.references.front().call();
        floor_probed.push_back(ms_since(t0));
        done = true;
        looking.join();
    };
    std::vector<double> slurp;
    if (!desktop.no_peer) slurp = slurp_runs(probe, base, runs);
    const auto brevix_times = brevix_runs(probe, base, input, brevix, runs, floors);
    const auto& ours = brevix_times.first_frame;

    std::printf("the capture command (brevix-capture) -> first overlay frame on screen\n");
    print("brevix", ours);
    print("of which: the capture command handing over, to its end", brevix_times.asked);
    std::printf("the compositor's own screenshot calls (floor)\n");
    for (const Reference& r : desktop.references) print(r.name, r.times);
    if (!floor_probed.empty()) print("the first, while the probe looks", floor_probed);
    if (desktop.no_peer) {
        std::printf("peer: none (%s)\n", desktop.no_peer);
    } else {
        std::printf("peer: start -> first frame on screen\n");
        print("slurp (grim's region selector)", slurp);
    }
    std::printf("probe: one look at the %dx%d patch (%s)\n", patch_size, patch_size,
                reader->frame_timed() ? "the next composed frame" : "the figures above run late by up to one");
    print(reader->name(), probe_ms);
    std::printf("margins (median)\n");
    for (const Reference& r : desktop.references) {
        const double m = median(ours) - median(r.times);
        std::printf("  %-60s %+7.1f ms", ("brevix - " + r.name).c_str(), m);
        if (r.floor) std::printf("   (goal <= +150 ms: %s)", m <= 150 ? "met" : "not met");
        std::printf("\n");
    }
    if (!floor_probed.empty())
        std::printf("  %-60s %+7.1f ms\n", "brevix - the first, while the probe looks",
                    median(ours) - median(floor_probed));
    if (!desktop.no_peer) std::printf("  %-60s %+7.1f ms\n", "brevix - slurp", median(ours) - median(slurp));
    // GNOME Shell takes one screenshot at a time for each caller, and the portal's backend is the caller for
    // every program: a call made while Brevix's is still under way is refused (and GNOME's portal backend
    // then leaves Brevix's unanswered). Made once Brevix's are all answered, it answers.
    if (desktop.portal)
        std::printf("the Screenshot portal for another program after the captures: %s\n",
                    run({tool, "portal-screenshot", "/dev/null"}) == 0 ? "answers" : "FAILED");
    return 0;
}
