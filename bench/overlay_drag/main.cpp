// How closely the selection follows the pointer: during a drag on the capture overlay, the time from an
// XTest pointer move to the first frame on screen whose selection edge stands at the new pointer
// position, read back from the X server. Measured for Brevix and, in the same run and the same way, for
// a minimal native selector (--floor): an override-redirect window over a frozen picture kept on the
// server, redrawing only the rectangles that changed.
//   bench_overlay_drag BREVIX [moves]    (on an X display; see run.sh)
//   bench_overlay_drag --floor           the native selector, started by the benchmark itself
//
// The root window gets a known light texture first, so that every probed pixel can be told apart:
// undimmed (the texture, give or take the faint fill of the hole) or not. The probes sit a few pixels
// inside and outside the new right and bottom edges, away from the corner and the middle where size
// labels go, and each is checked dimmed before its move.
#include "common/bench_common.h"
#include "overlay_drag/drag_probes.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <cstring>

using namespace bench;

namespace {

// Paints the texture as the root window's background; it stays while `dpy` stays connected.
void paint_root(Display* dpy, int w, int h) {
    const Window root = DefaultRootWindow(dpy);
    const int depth = DefaultDepth(dpy, DefaultScreen(dpy));
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(w), unsigned(h), unsigned(depth));
    XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) die("cannot fill the background");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) XPutPixel(img, x, y, texture(x, y));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    // A compositing manager draws the desktop from the pixmap named here.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pm), 1);
    XSync(dpy, False);
}

// Polls the probes until the frame for the corner is on screen: the time since t0, or negative.
double wait_shown(const XClient& s, const Probes& p, Clock::time_point t0, int timeout_ms) {
    for (;;) {
        if (p.shown(s)) return ms_since(t0);
        if (ms_since(t0) > timeout_ms) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Presses button 1 at the anchor and drags to the first corner: whether that selection came on screen.
bool start_drag(const XClient& s, const Drag& d, int timeout_ms, std::string* state) {
    s.move(d.ax, d.ay);
    s.button(true);
    s.move(d.ax + 6, d.ay + 6);
    s.move(d.x0, d.y0);
    const Probes first = Probes::at(d.ax, d.ay, d.x0, d.y0, d.x0, d.y0);
    if (wait_shown(s, first, Clock::now(), timeout_ms) >= 0) return true;
    *state = first.describe(s);
    return false;
}

// Drags on from the first corner, button 1 held: the latency of each measured move, in ms.
std::vector<double> drag(const XClient& s, const Drag& d, int moves, const char* who) {
    std::vector<double> out;
    int x = d.x0, y = d.y0;
    for (int i = 0; i < d.warm_moves + moves; ++i) {
        const int nx = x + d.step, ny = y + d.step;
        const Probes p = Probes::at(d.ax, d.ay, nx, ny, x, y);
        if (!p.dimmed_before(s)) die(std::string(who) + ": the area the next move uncovers is not dimmed");
        const auto t0 = Clock::now();
        s.move(nx, ny);
        const double t = wait_shown(s, p, t0, 10000);
        if (t < 0) die(std::string(who) + ": the selection did not follow a move within 10 s (" + p.describe(s) + ")");
        if (i >= d.warm_moves) out.push_back(t);
        x = nx;
        y = ny;
    }
    return out;
}

// A spot far from the drag: dimmed while an overlay shows.
bool overlay_up(const XClient& s) { return !box_is(s, {s.width - 40, s.height - 40, 4, 4}, true); }

bool wait_overlay(const XClient& s, bool up, int timeout_ms) {
    for (auto t0 = Clock::now(); overlay_up(s) != up; sleep_ms(5))
        if (ms_since(t0) > timeout_ms) return false;
    return true;
}

std::vector<double> measure_brevix(const XClient& s, const std::string& brevix, int moves) {
    Program p(brevix, false);
    const Drag d = plan(s);
    s.move(d.ax, d.ay);
    // Presses the shortcut until an overlay comes up (the program may still be starting), then ends it,
    // so that the measured capture finds its pages loaded.
    for (auto t0 = Clock::now();;) {
        s.key_combo({XK_Control_L, XK_grave});
        if (wait_overlay(s, true, 1500)) break;
        if (ms_since(t0) > 60000) die("brevix: no overlay came up");
    }
    sleep_ms(300);
    s.key_combo({XK_Escape});
    if (!wait_overlay(s, false, 20000)) die("brevix: the overlay did not go after Escape");
    sleep_ms(300);

    // The page arms a little after the window shows its held dim, so a press may come too early: it then
    // selects nothing, and the release leaves the overlay up for another try (or, had it selected after
    // all, ends the capture, and the next try starts another).
    std::string state;
    for (int attempt = 1;; ++attempt) {
        if (attempt > 5) die("brevix: no selection on screen after pressing and dragging (" + state + ")");
        if (!overlay_up(s)) {
            s.key_combo({XK_Control_L, XK_grave});
            if (!wait_overlay(s, true, 20000)) die("brevix: no overlay after the shortcut");
        }
        sleep_ms(300);
        if (start_drag(s, d, 5000, &state)) break;
        s.button(false);
        (void)wait_overlay(s, false, 2000);
    }
    auto out = drag(s, d, moves, "brevix");
    s.button(false);  // finishes the capture
    if (!wait_overlay(s, false, 20000)) die("brevix: the overlay did not go after the release");
    return out;
}

std::vector<double> measure_floor(const XClient& s, const char* self, int moves) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe");
    const pid_t pid = spawn({self, "--floor"}, environ, fds[1]);
    close(fds[1]);
    char ready[16] = {};
    if (read(fds[0], ready, sizeof ready - 1) <= 0) die("floor: the native selector did not start");
    close(fds[0]);
    if (!wait_overlay(s, true, 20000)) die("floor: no overlay on screen");
    std::string state;
    if (!start_drag(s, plan(s), 20000, &state))
        die("floor: no selection on screen after pressing and dragging (" + state + ")");
    auto out = drag(s, plan(s), moves, "floor");
    s.button(false);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!wait_overlay(s, false, 20000)) die("floor: the overlay did not go");
    return out;
}

// ---- the native selector ----

constexpr double floor_dim = 0.42;

struct Sel {
    int x = 0, y = 0, w = 0, h = 0;
};

// What a selection puts on screen beyond the dim: its rectangle with a 1 px border around it, and the
// size label below it.
void add_marks(Region r, const Sel& s, int screen_h) {
    if (s.w <= 0 || s.h <= 0) return;
    XRectangle body{short(s.x - 1), short(s.y - 1), (unsigned short)(s.w + 2), (unsigned short)(s.h + 2)};
    XUnionRectWithRegion(&body, r, r);
    int ly = s.y + s.h + 10;
    if (ly + 26 > screen_h) ly = s.y - 32;
    XRectangle label{short(s.x + s.w / 2 - 60), short(ly), 120, 22};
    XUnionRectWithRegion(&label, r, r);
}

int run_floor() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int scr = DefaultScreen(dpy);
    const Window root = DefaultRootWindow(dpy);
    const int W = DisplayWidth(dpy, scr), H = DisplayHeight(dpy, scr);
    const unsigned depth = unsigned(DefaultDepth(dpy, scr));

    // The frozen picture and its dimmed copy, each sent to the server once.
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetSubwindowMode(dpy, gc, IncludeInferiors);
    Pixmap frozen = XCreatePixmap(dpy, root, unsigned(W), unsigned(H), depth);
    XCopyArea(dpy, root, frozen, gc, 0, 0, unsigned(W), unsigned(H), 0, 0);
    XSetSubwindowMode(dpy, gc, ClipByChildren);
    Pixmap dim = XCreatePixmap(dpy, root, unsigned(W), unsigned(H), depth);
    XImage* img = XGetImage(dpy, frozen, 0, 0, unsigned(W), unsigned(H), AllPlanes, ZPixmap);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            auto f = [&](int shift) {
                return (unsigned long)(double(p >> shift & 0xff) * (1 - floor_dim) + 0.5) << shift;
            };
            XPutPixel(img, x, y, f(16) | f(8) | f(0));
        }
    XPutImage(dpy, dim, gc, img, 0, 0, 0, 0, unsigned(W), unsigned(H));
    XDestroyImage(img);

    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = None;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    const Window win = XCreateWindow(dpy, root, 0, 0, unsigned(W), unsigned(H), 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixmap | CWEventMask, &a);
    XMapRaised(dpy, win);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    if (font) XSetFont(dpy, gc, font->fid);

    Sel sel;
    int ax = 0, ay = 0;
    bool dragging = false, announced = false;
    Region dirty = XCreateRegion();

    auto paint = [&](Region clip) {
        XSetRegion(dpy, gc, clip);
        XCopyArea(dpy, dim, win, gc, 0, 0, unsigned(W), unsigned(H), 0, 0);
        if (sel.w > 0 && sel.h > 0) {
            XCopyArea(dpy, frozen, win, gc, sel.x, sel.y, unsigned(sel.w), unsigned(sel.h), sel.x, sel.y);
            XSetForeground(dpy, gc, 0xffffff);
            XDrawRectangle(dpy, win, gc, sel.x - 1, sel.y - 1, unsigned(sel.w + 1), unsigned(sel.h + 1));
            int ly = sel.y + sel.h + 10;
            if (ly + 26 > H) ly = sel.y - 32;
            const int lx = sel.x + sel.w / 2 - 60;
            XSetForeground(dpy, gc, 0x141418);
            XFillRectangle(dpy, win, gc, lx, ly, 120, 22);
            const std::string text = std::to_string(sel.w) + " x " + std::to_string(sel.h);
            XSetForeground(dpy, gc, 0xffffff);
            XDrawString(dpy, win, gc, lx + 8, ly + 15, text.c_str(), int(text.size()));
        }
        XSetClipMask(dpy, gc, None);
        XFlush(dpy);
    };

    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == Expose) {
            XRectangle r{short(e.xexpose.x), short(e.xexpose.y), (unsigned short)e.xexpose.width,
                         (unsigned short)e.xexpose.height};
            XUnionRectWithRegion(&r, dirty, dirty);
            if (e.xexpose.count > 0) continue;
            paint(dirty);
            XDestroyRegion(dirty);
            dirty = XCreateRegion();
            if (!announced) {
                XSync(dpy, False);
                std::printf("ready\n");
                std::fflush(stdout);
                announced = true;
            }
        } else if (e.type == ButtonPress && e.xbutton.button == Button1) {
            ax = e.xbutton.x;
            ay = e.xbutton.y;
            dragging = true;
        } else if (e.type == MotionNotify && dragging) {
            while (XCheckTypedWindowEvent(dpy, win, MotionNotify, &e)) {
            }  // only the latest position counts
            const int x = e.xmotion.x, y = e.xmotion.y;
            const Sel next{std::min(ax, x), std::min(ay, y), std::abs(x - ax), std::abs(y - ay)};
            // What changed: the parts of the old and new rectangles the other does not cover, both
            // borders and both labels.
            Region before = XCreateRegion(), after = XCreateRegion(), changed = XCreateRegion();
            XRectangle ob{short(sel.x), short(sel.y), (unsigned short)sel.w, (unsigned short)sel.h};
            XRectangle nb{short(next.x), short(next.y), (unsigned short)next.w, (unsigned short)next.h};
            if (sel.w > 0 && sel.h > 0) XUnionRectWithRegion(&ob, before, before);
            if (next.w > 0 && next.h > 0) XUnionRectWithRegion(&nb, after, after);
            XXorRegion(before, after, changed);
            Region marks = XCreateRegion();
            for (const Sel& s : {sel, next}) {
                Region one = XCreateRegion(), inner = XCreateRegion();
                add_marks(one, s, H);
                if (s.w > 2 && s.h > 2) {
                    // The body of a rectangle is not a mark; only its border ring is.
                    XRectangle in{short(s.x + 1), short(s.y + 1), (unsigned short)(s.w - 2), (unsigned short)(s.h - 2)};
                    XUnionRectWithRegion(&in, inner, inner);
                    XSubtractRegion(one, inner, one);
                }
                XUnionRegion(marks, one, marks);
                XDestroyRegion(one);
                XDestroyRegion(inner);
            }
            XUnionRegion(changed, marks, changed);
            sel = next;
            paint(changed);
            for (Region r : {before, after, changed, marks}) XDestroyRegion(r);
        } else if (e.type == ButtonRelease && e.xbutton.button == Button1) {
            break;
        }
    }
    XUnmapWindow(dpy, win);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--floor") == 0) return run_floor();
    if (argc < 2) die("usage: bench_overlay_drag BREVIX [moves]  |  bench_overlay_drag --floor");
    const std::string brevix = argv[1];
    const int moves = argc > 2 ? std::max(12, std::atoi(argv[2])) : 20;

    XClient s;
    paint_root(s.dpy, s.width, s.height);
    const pid_t compositor = start_compositor(s);
    const Drag d = plan(s);
    if (moves > room(s, d)) die("at most " + std::to_string(room(s, d)) + " moves fit on this screen");
    std::printf("screen %dx%d: %d pointer moves of %d px right and down during a drag, after %d unmeasured\n", s.width,
                s.height, moves, d.step, d.warm_moves);

    const auto floor = measure_floor(s, argv[0], moves);
    const auto brevix_ms = measure_brevix(s, brevix, moves);

    std::printf("pointer move -> first frame with the selection edge at the new position\n");
    report(brevix_ms, "native selector (floor)", floor, s.width * s.height > 1920 * 1080);
    if (compositor) stop(compositor);
    return 0;
}
