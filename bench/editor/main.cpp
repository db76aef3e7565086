// The editor's memory and how soon it shows its image, on a screen of one size (run.sh runs 1920×1080,
// 3840×2160 and 7680×4320, each on its own Xvfb), beside the same program idle in the same run:
//   capture   mouse release of a full-screen selection → the image visible in the editor window
//   open      a PNG of the screen's size handed to the open-image thread (as the dialog does) → visible
//   history   the opened image after 100 rectangles and 20 crops (120 history entries), in the first run
//   peer      `ksnip -e PNG` started → the image visible, when ksnip is installed (with the test suite's
//             notification stand-in, BX_FAKE_DESKTOP, on the private bus)
// Memory is the settled PSS of the program and its WebKit processes above the idle program's (for the
// peer its own total), the median over the runs, and under each figure where it lives: per process
// (program, web, network) its PSS and how much of it is anonymous, file-backed or shared memory. After
// each capture and open the editors are closed and the memory read again: what stays is held after use.
// The picture is magenta with fine detail; "visible" is a good share of probe rows showing it while the
// desktop beneath is blue. Needs a test build (the automation channel).
//   bench_editor BREVIX [runs]
#include <X11/keysym.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "automation_client.h"
#include "common/bench_common.h"
#include "common/proc_memory.h"
#include "output/encoders.h"

using namespace bench;
using bx::Json;

namespace {

// The picture: magenta with a gradient and 4 bits of noise (a photograph's worth of detail for the PNG
// decoder), so that any part of it at any zoom reads as "the image".
std::vector<std::uint8_t> picture(int w, int h) {
    std::vector<std::uint8_t> rgba(std::size_t(w) * std::size_t(h) * 4);
    std::uint32_t seed = 0x9e3779b9u;
    std::uint8_t* p = rgba.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            const int n = int(seed & 15);
            p[0] = std::uint8_t(200 + 30 * x / w + n / 2);
            p[1] = std::uint8_t(20 + 30 * y / h + n);
            p[2] = std::uint8_t(140 + n);
            p[3] = 255;
        }
    return rgba;
}

// Dimmed by the overlay, the picture no longer passes.
bool magenta(std::uint32_t px) {
    const int r = int(px >> 16 & 255), g = int(px >> 8 & 255), b = int(px & 255);
    return r > 180 && g < 90 && b > 110 && b < 190;
}

struct Desk : XClient {
    Pixmap picture_map = 0;

    // The root's background becomes the picture (held by this connection).
    void show_picture(const std::vector<std::uint8_t>& rgba) {
        std::vector<std::uint32_t> words(std::size_t(width) * std::size_t(height));
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = std::uint32_t(rgba[i * 4]) << 16 | std::uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
        const int screen = DefaultScreen(dpy);
        XImage* img = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                                   reinterpret_cast<char*>(words.data()), unsigned(width), unsigned(height), 32, 0);
        if (!picture_map) picture_map = XCreatePixmap(dpy, root, unsigned(width), unsigned(height), 24);
        GC gc = XCreateGC(dpy, picture_map, 0, nullptr);
        XPutImage(dpy, picture_map, gc, img, 0, 0, 0, 0, unsigned(width), unsigned(height));
        XFreeGC(dpy, gc);
        img->data = nullptr;
        XDestroyImage(img);
        XSetWindowBackgroundPixmap(dpy, root, picture_map);
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }
    void show_blue() {
        XSetWindowBackground(dpy, root, 0x0000ff);
        XClearWindow(dpy, root);
        XSync(dpy, False);
    }

    // Magenta pixels on nine rows across the screen.
    long magenta_on_rows() const {
        long n = 0;
        for (int i = 1; i <= 9; ++i) {
            XImage* img = XGetImage(dpy, root, 0, height * i / 10, unsigned(width), 1, AllPlanes, ZPixmap);
            if (!img) continue;
            for (int x = 0; x < width; ++x) n += magenta(std::uint32_t(XGetPixel(img, x, 0)));
            XDestroyImage(img);
        }
        return n;
    }
    // The time since t0 until a ninth of the probed pixels show the picture (and `window_shown` holds,
    // when given), or negative.
    double wait_picture(Clock::time_point t0, const std::function<bool()>& window_shown = {},
                        int timeout_ms = 60000) const {
        for (;;) {
            if (magenta_on_rows() >= width && (!window_shown || window_shown())) return ms_since(t0);
            if (ms_since(t0) > timeout_ms) return -1;
            sleep_ms(5);
        }
    }
    void wait_gone(int timeout_ms = 20000) const {
        for (auto t0 = Clock::now(); magenta_on_rows() > 0; sleep_ms(20))
            if (ms_since(t0) > timeout_ms) die("the picture stayed on screen");
    }
};

// Brevix (test build) resting in the tray in a scratch home, driven through its automation channel.
struct Brevix {
    ScratchHome home{"{}"};
    pid_t pid = 0;
    bx::testing::AutomationClient client;

    explicit Brevix(const std::string& bin) {
        home.write_settings(
            "{\"shortcut\":\"Control+Backquote\",\"copy_to_clipboard\":false,\"save_enabled\":false,"
            "\"open_editor\":true,\"show_toast\":false,\"first_run_done\":true,\"auto_check_updates\":false}");
        auto store = home.environment();
        const std::string socket = (home.path / "auto.sock").string();
        store.push_back("BREVIX_TEST_SOCKET=" + socket);
        std::vector<char*> env;
        for (auto& v : store) env.push_back(v.data());
        env.push_back(nullptr);
        // With BX_BENCH_PROGRAM_LOG set to a file, the program's output is appended there (with
        // BREVIX_TEST_CONSOLE set too, its pages' console): for reading page timings beside the bench's.
        const char* log = std::getenv("BX_BENCH_PROGRAM_LOG");
        const int out = log && *log ? open(log, O_WRONLY | O_CREAT | O_APPEND, 0644) : open("/dev/null", O_WRONLY);
        pid = spawn({bin, "--autostart"}, env.data(), out);
        close(out);
        if (!client.connect(socket, std::chrono::seconds(60))) die("no automation channel");
    }
    Brevix(const Brevix&) = delete;
    Brevix& operator=(const Brevix&) = delete;
    ~Brevix() { stop_tree(pid); }

    std::vector<std::string> editors(bool shown_only = false) {
        std::vector<std::string> out;
        Json r = client.list();
        for (const auto& w : r.value("windows", Json::array()))
            if (w.value("label", "").rfind("editor-", 0) == 0 && (!shown_only || w.value("visible", false)))
                out.push_back(w.value("label", ""));
        return out;
    }
    bool overlay_shown() {
        Json r = client.list();
        for (const auto& w : r.value("windows", Json::array()))
            if (w.value("label", "").rfind("overlay-", 0) == 0 && w.value("visible", false)) return true;
        return false;
    }
    // The picture on screen is the editor's, not a lingering overlay's: the editor may be up before the
    // overlay has gone, and then no screen without the picture comes between them.
    std::function<bool()> editor_shown() {
        return [this] { return !editors(true).empty() && !overlay_shown(); };
    }
    std::string wait_editor() {
        for (auto t0 = Clock::now();; sleep_ms(50)) {
            auto e = editors();
            if (!e.empty()) return e.back();
            if (ms_since(t0) > 60000) die("no editor window");
        }
    }
    void close_editors(Desk& s) {
        for (const auto& label : editors())
            client.eval(label, "setTimeout(() => window.__BREVIX__.window.current.destroy(), 0); return true;");
        for (auto t0 = Clock::now(); !editors().empty(); sleep_ms(50))
            if (ms_since(t0) > 20000) die("the editor did not close");
        s.wait_gone();
    }
    // A command called from the first page the program has (an overlay's when resting in the tray).
    Json call(const std::string& script) {
        Json r = client.list();
        const auto& windows = r.value("windows", Json::array());
        if (windows.empty()) die("no window to call from");
        return client.eval(windows[0].value("label", ""), script);
    }
};

// Wall-clock milliseconds of a steady-clock instant, to line up with the pages' Date.now().
double epoch_ms(Clock::time_point t) {
    const auto wall = std::chrono::system_clock::now() - (Clock::now() - t);
    return std::chrono::duration<double, std::milli>(wall.time_since_epoch()).count();
}

// With BX_BENCH_PROGRAM_LOG set, when `what` began (wall clock) and how long it took to show, beside the
// program's own output.
void log_ready(const char* what, Clock::time_point t0, double ms) {
    if (const char* log = std::getenv("BX_BENCH_PROGRAM_LOG"); log && *log)
        std::ofstream(log, std::ios::app) << "bench: " << what << " at " << std::fixed << epoch_ms(t0)
                                          << " ms, visible after " << ms << " ms\n";
}

#ifdef BENCH_HAS_XTEST
// Shows the picture and presses the shortcut until the overlay dims it.
void overlay_up(Desk& s, const std::vector<std::uint8_t>& rgba) {
    s.show_picture(rgba);
    sleep_ms(300);
    for (auto t0 = Clock::now();;) {
        s.key_combo({XK_Control_L, XK_grave});
        auto t1 = Clock::now();
        while (s.magenta_on_rows() > 0 && ms_since(t1) < 3000) sleep_ms(20);
        if (s.magenta_on_rows() == 0) break;
        if (ms_since(t0) > 60000) die("no overlay came up");
    }
    sleep_ms(300);
}

// The overlay brought up and sent away with Escape.
void cancelled_capture(Desk& s, Brevix& b, const std::vector<std::uint8_t>& rgba) {
    overlay_up(s, rgba);
    s.key_combo({XK_Escape});
    for (auto t0 = Clock::now(); s.magenta_on_rows() < s.width || b.overlay_shown(); sleep_ms(20))
        if (ms_since(t0) > 20000)
            die(b.overlay_shown() ? "the overlay stayed after Escape" : "the overlay went but the desktop did not show");
}

// Shortcut, full-screen drag, desktop turned blue under the overlay, release: the time to the picture.
double capture_once(Desk& s, Brevix& b, const std::vector<std::uint8_t>& rgba) {
    overlay_up(s, rgba);
    s.move(0, 0);
    s.button(true);
    s.move(s.width / 2, s.height / 2);
    s.move(s.width - 1, s.height - 1);
    sleep_ms(100);
    s.show_blue();
    const auto t0 = Clock::now();
    s.button(false);
    const double t = s.wait_picture(t0, b.editor_shown());
    if (t < 0) die(b.overlay_shown() ? "the overlay stayed after the release" : "the captured image did not show in the editor");
    log_ready("capture released", t0, t);
    b.wait_editor();
    return t;
}
#endif

double open_once(Desk& s, Brevix& b, const std::string& png) {
    s.show_blue();
    const auto t0 = Clock::now();
    Json r =
        b.call("return await window.__BREVIX__.invoke('test_open_image', { path: " + bx::dump_json(Json(png)) + " });");
    if (!r.value("ok", false)) die("test_open_image: " + bx::dump_json(r));
    const double t = s.wait_picture(t0, b.editor_shown());
    if (t < 0) die("the opened image did not show in the editor");
    log_ready("open handed over", t0, t);
    return t;
}

// 100 rectangles and 20 crops of a few pixels each side, through the page's own input handlers, ten at a
// time (each request has a minute).
void edit_120(Brevix& b, const std::string& label) {
    for (int from = 0; from < 120; from += 10) {
        Json r = b.client.eval(label, "const from = " + std::to_string(from) + ";" + R"JS(
          const cv = document.getElementById('cv');
          const at = (type, x, y) => {
            const r = cv.getBoundingClientRect();
            cv.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, pointerId: 7,
              clientX: r.left + x * r.width, clientY: r.top + y * r.height }));
          };
          const drag = (x0, y0, x1, y1) => { at('pointerdown', x0, y0); at('pointermove', x1, y1); at('pointerup', x1, y1); };
          const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
          for (let i = from; i < from + 10; i++) {
            if (i % 6 === 5) {
              key('c');
              drag(0.002, 0.002, 0.998, 0.998);
              key('Enter');
              key('r');
            } else {
              drag(0.1 + (i % 10) * 0.05, 0.1 + (i % 7) * 0.05, 0.3 + (i % 10) * 0.05, 0.3 + (i % 7) * 0.05);
            }
          }
          await new Promise((done) => requestAnimationFrame(done));
          return document.getElementById('undo').disabled === false;)JS");
        if (!r.value("ok", false) || !r.value("value", false)) die("editing failed: " + bx::dump_json(r));
    }
}

struct PeerRun {
    double ready_ms = -1;
    MemorySample memory;
};

PeerRun peer_once(Desk& s, const std::string& png, bool measure) {
    s.show_blue();
    PeerRun out;
    const ScratchHome home("{}");
    const auto t0 = Clock::now();
    const pid_t pid = home.start({"ksnip", "-e", png}, true);
    out.ready_ms = s.wait_picture(t0);
    if (out.ready_ms < 0) die("ksnip did not show the image");
    if (measure) out.memory = settle_memory(pid);
    stop_tree(pid);
    s.wait_gone();
    return out;
}

// The peer asks the notification service about itself as it starts, and waits for the answer. On the
// private bus the service file of an installed desktop starts a helper that waits for a name nobody
// takes (25 s). The test suite's stand-in owns the name for the peer's runs instead.
struct StandInNotifications {
    pid_t pid = 0;
    explicit StandInNotifications(const std::string& script) {
        int out[2];
        if (pipe(out) != 0) die("no pipe");
        // Debian's own Python, which has python3-dbus, whatever else comes first on the PATH.
        pid = spawn({"/usr/bin/python3", script, "--notifications"}, environ, out[1]);
        close(out[1]);
        std::string said;
        char c;
        while (said.find("ready") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
        close(out[0]);
        if (said.find("ready") == std::string::npos) die("the notification stand-in did not start");
    }
    StandInNotifications(const StandInNotifications&) = delete;
    StandInNotifications& operator=(const StandInNotifications&) = delete;
    ~StandInNotifications() { stop(pid); }
};

bool have(const char* program) {
    const std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

void print_times(const char* what, const std::vector<double>& v) {
    std::printf("  %-44s median %8.1f ms   (min %.1f, max %.1f, n %zu)\n", what, median(v),
                *std::min_element(v.begin(), v.end()), worst(v), v.size());
}

// Where a sample lives, process by process: its PSS and, against `base` when given, the change in each
// kind of page.
void print_roles(const MemorySample& m, const MemorySample* base) {
    for (const auto& [role, p] : m.by_role) {
        ProcessMemory d = p;
        if (base)
            if (auto it = base->by_role.find(role); it != base->by_role.end())
                d.pss -= it->second.pss, d.anon -= it->second.anon, d.file -= it->second.file,
                    d.shmem -= it->second.shmem;
        std::printf("      %-10s %8.1f MB  %s%7.1f: anon %+7.1f  file %+6.1f  shmem %+6.1f\n", role.c_str(), mb(p.pss),
                    base ? "change " : "", mb(d.pss), mb(d.anon), mb(d.file), mb(d.shmem));
    }
}

void print_memory(const char* what, const MemorySample& base, long image_bytes, const MemorySample& m) {
    const long above_kb = m.kb - base.kb;
    std::printf("  %-44s %8.1f MB above = %5.2f × the image   (total %.1f MB, peak %.1f MB, %zu processes)\n", what,
                mb(above_kb), double(above_kb) * 1024.0 / double(image_bytes), mb(m.kb), mb(m.peak_kb), m.processes);
    print_roles(m, &base);
}

void print_base(const char* what, const MemorySample& m) {
    std::printf("  %-44s %8.1f MB   (%zu processes)\n", what, mb(m.kb), m.processes);
    print_roles(m, nullptr);
}

// With BX_BENCH_MAPS set to a folder, each reading leaves every process's /proc smaps there, named by the
// step and the process's role: what each large mapping is, for reading afterwards.
MemorySample kept(const char* step, int pid, MemorySample m) {
    const char* dir = std::getenv("BX_BENCH_MAPS");
    if (!dir || !*dir) return m;
    static int n = 0;
    ++n;
    for (int p : process_tree(pid)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/smaps");
        std::ofstream(fs::path(dir) / (std::to_string(n) + "-" + step + "-" + process_role(p, pid) + "-" +
                                       std::to_string(p) + ".smaps"))
            << in.rdbuf();
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: bench_editor BREVIX [runs]");
    const std::string brevix = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    Desk s;
    const long image_bytes = long(s.width) * s.height * 4;
    std::printf("screen %d×%d: image %.1f MB of RGBA, %d runs each\n", s.width, s.height, image_bytes / 1048576.0,
                runs);
    const auto rgba = picture(s.width, s.height);
    const fs::path png = fs::temp_directory_path() / ("bx-bench-editor-" + std::to_string(getpid()) + ".png");
    {
        auto encoded = bx::encode_png(std::uint32_t(s.width), std::uint32_t(s.height), rgba.data());
        if (!encoded) die("encode: " + encoded.error());
        std::ofstream(png, std::ios::binary)
            .write(reinterpret_cast<const char*>(encoded->data()), std::streamsize(encoded->size()));
    }

    std::vector<double> capture_ms, open_ms, peer_ms;
    MemorySample idle_c0, idle_c, idle_o;
    std::vector<MemorySample> with_capture, capture_closed, with_open, with_history, open_closed;
    // BX_BENCH_OPEN_ONLY=1: only the open runs (no captures, edits or peer), for quick comparisons.
    const char* open_only_env = std::getenv("BX_BENCH_OPEN_ONLY");
    const bool open_only = open_only_env && *open_only_env && *open_only_env != '0';
#ifdef BENCH_HAS_XTEST
    if (!open_only) {
        Brevix b(brevix);
        idle_c0 = kept("idle", b.pid, settle_memory(b.pid, std::chrono::seconds(10)));
        // The overlays' own memory, once they have been shown, is the capture's, not the editor's.
        cancelled_capture(s, b, rgba);
        idle_c = kept("cancelled", b.pid, settle_memory(b.pid, std::chrono::seconds(10)));
        for (int i = 0; i < runs; ++i) {
            capture_ms.push_back(capture_once(s, b, rgba));
            with_capture.push_back(kept("capture", b.pid, settle_memory(b.pid)));
            b.close_editors(s);
            capture_closed.push_back(kept("capture-closed", b.pid, settle_memory(b.pid)));
        }
    }
#endif
    {
        Brevix b(brevix);
        idle_o = kept("idle", b.pid, settle_memory(b.pid, std::chrono::seconds(10)));
        for (int i = 0; i < runs; ++i) {
            open_ms.push_back(open_once(s, b, png));
            with_open.push_back(kept("open", b.pid, settle_memory(b.pid)));
            if (i == 0 && !open_only) {  // the edits take long: once
                edit_120(b, b.wait_editor());
                with_history.push_back(kept("history", b.pid, settle_memory(b.pid)));
            }
            b.close_editors(s);
            open_closed.push_back(kept("open-closed", b.pid, settle_memory(b.pid)));
        }
    }
    PeerRun peer_first;
    const bool peer = !open_only && have("ksnip");
    if (peer) {
        const char* script = std::getenv("BX_FAKE_DESKTOP");
        std::optional<StandInNotifications> notifications;
        if (script && *script) notifications.emplace(script);
        for (int i = 0; i < runs; ++i) {
            PeerRun r = peer_once(s, png.string(), i == 0);
            if (i == 0) peer_first = r;
            peer_ms.push_back(r.ready_ms);
        }
    }
    fs::remove(png);

    std::printf("ready: the image visible\n");
    if (!capture_ms.empty()) print_times("capture: release -> visible in the editor", capture_ms);
    print_times("open: file handed over -> visible", open_ms);
    if (peer) print_times("peer: `ksnip -e` started -> visible", peer_ms);
    std::printf("memory: settled PSS of the program and its web processes, medians over the runs\n");
    print_base("idle (the open runs' program)", idle_o);
    if (!capture_ms.empty()) {
        print_base("idle (the capture runs' program)", idle_c0);
        print_memory("a cancelled capture (above idle)", idle_c0, image_bytes, idle_c);
        print_memory("capture in the editor (above a cancelled one)", idle_c, image_bytes, median_sample(with_capture));
        print_memory("... editor closed (above a cancelled one)", idle_c, image_bytes, median_sample(capture_closed));
    }
    print_memory("opened file in the editor (above idle)", idle_o, image_bytes, median_sample(with_open));
    if (!with_history.empty())
        print_memory("... after 120 history entries", idle_o, image_bytes, median_sample(with_history));
    print_memory("... editor closed", idle_o, image_bytes, median_sample(open_closed));
    if (peer) print_memory("peer (its whole process)", MemorySample{}, image_bytes, peer_first.memory);
    std::printf("ratios\n");
    const long capture_above = with_capture.empty() ? 0 : median_sample(with_capture).kb - idle_c.kb;
    const long history_above = with_history.empty() ? 0 : median_sample(with_history).kb - idle_o.kb;
    const double worst_mem = double(std::max({capture_above, median_sample(with_open).kb - idle_o.kb,
                                              history_above})) *
                             1024.0 / double(image_bytes);
    std::printf("  memory above idle / image size (worst)       %6.2f   (goal <= 4)\n", worst_mem);
    if (peer)
        std::printf("  open ready / peer ready (medians)            %6.2f   (goal <= 1.5)\n",
                    median(open_ms) / median(peer_ms));
    else
        std::printf("  open ready / 300 ms (no peer installed)      %6.2f   (goal <= 1, at 3840×2160)\n",
                    median(open_ms) / 300.0);
    return 0;
}
