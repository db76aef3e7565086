// Known pixels for the end-to-end capture tests and the benchmark.
//   screen_fixture paint            the test pattern as the root window's background (stays after exit)
//   screen_fixture paint-photo      a desktop-like picture instead (gradients, panels, text-like detail)
//   screen_fixture desktop          a desktop window showing the test pattern over the whole screen, for
//                                   window managers that paint their own background over the root's
//   screen_fixture panel X Y W H    a dock window at X, Y with a strut reserving the top of the screen down
//                                   to its bottom, showing its own pattern; prints "ready X Y W H" as mapped
//   screen_fixture dump PNG         writes what the screen shows now to PNG
//   screen_fixture check PNG X Y [REF]
//                                   exit 0 when the PNG equals the test pattern (or the dump REF) at X, Y
//   screen_fixture shade X Y [REF]  how the screen shows the test pattern (or the dump REF) at X, Y: "clear"
//                                   (give or take one step), "dim" (the overlay's 0.42 black over it) or the
//                                   pixel in hex
//   screen_fixture focused-window   maps a small window, gives it the keyboard focus, prints its id
//   screen_fixture composited       "yes" when a compositing manager runs on the screen, else "no"
//   screen_fixture wm               the running window manager's name, or nothing when none has announced
//                                   itself
// The commands that print "ready" (or an id) stay connected until killed: an X server resets (losing the
// background and any RandR monitors set up for the test) when its last client leaves, and a window lives
// as long as its client.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#include <png.h>

#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/noise.h"
#include "test_pattern.h"

namespace {

using bench::noise;
using bx::testing::pattern;

// Unlike the screen's pattern in every row and column, so a panel moved or cut shows in a comparison.
std::uint32_t panel_pattern(int x, int y) {
    return (std::uint32_t(0xff - ((x * 3) & 0xff)) << 16) | (std::uint32_t(0x40 + ((y * 4) & 0x7f)) << 8) |
           std::uint32_t((x * 5 + y * 3) & 0xff);
}

// A desktop: wallpaper gradient, a dark panel, windows with title bars and lines of "text".
std::uint32_t photo(int x, int y, int w, int h) {
    auto rgb = [](int r, int g, int b) { return std::uint32_t(r << 16 | g << 8 | b); };
    if (y < 32) return rgb(30, 32, 38) + ((x / 40) % 7 == 0 && y > 8 && y < 24 ? 0x404040 : 0);
    struct Win {
        int x, y, w, h;
    };
    const Win wins[] = {{w / 12, h / 8, w / 2, h / 2}, {w / 2, h / 3, w * 2 / 5, h / 2}};
    for (const auto& win : wins) {
        if (x >= win.x && x < win.x + win.w && y >= win.y && y < win.y + win.h) {
            int lx = x - win.x, ly = y - win.y;
            if (ly < 36) return rgb(235, 235, 238);
            int line = (ly - 36) / 22, in = (ly - 36) % 22;
            bool glyph = in > 5 && in < 17 && lx > 24 && lx < win.w - 24 - (line * 97) % (win.w / 3) &&
                         (noise(std::uint32_t(lx / 7 + line * 1000)) & 3) != 0 &&
                         (noise(std::uint32_t(lx + ly * 9001)) & 1);
            return glyph ? rgb(40, 40, 48) : rgb(252, 252, 252);
        }
    }
    double fx = double(x) / w, fy = double(y) / h;
    int r = int(40 + 60 * fx + 20 * std::sin(fy * 9)), g = int(70 + 80 * fy), b = int(140 + 80 * (1 - fx));
    int n = int(noise(std::uint32_t(x * 7919 + y)) & 7);
    return rgb(r + n, g + n, b + n);
}

template <class F>
Pixmap pattern_pixmap(Display* dpy, int width, int height, F colour) {
    Window root = DefaultRootWindow(dpy);
    const auto depth = unsigned(DefaultDepth(dpy, DefaultScreen(dpy)));
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(width), unsigned(height), depth);
    XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) XPutPixel(img, x, y, colour(x, y));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(width), unsigned(height));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    return pm;
}

void ready(const std::string& line = "ready") {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void stay() {
    for (;;) pause();
}

int paint(bool use_photo) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    Pixmap pm = pattern_pixmap(dpy, a.width, a.height, [&](int x, int y) {
        return use_photo ? photo(x, y, a.width, a.height) : pattern(x, y);
    });
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    // A compositing manager paints the root from the pixmap desktop programs name here, kept alive by
    // this connection.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pm), 1);
    XSync(dpy, False);
    ready();
    stay();
}

void set_atom(Display* dpy, Window w, const char* property, const char* value) {
    Atom atom = XInternAtom(dpy, value, False);
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&atom), 1);
}

// Maps the window and waits until the server has mapped it: under a window manager that is only after
// the manager has handled the request. One still starting up may drop a request that came before it was
// ready (openbox does), so an unanswered one is made again.
void map_and_wait(Display* dpy, Window w) {
    XSelectInput(dpy, w, StructureNotifyMask);
    XMapWindow(dpy, w);
    XFlush(dpy);
    for (;;) {
        for (XEvent e; XCheckWindowEvent(dpy, w, StructureNotifyMask, &e);)
            if (e.type == MapNotify) return;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&fd, 1, 1000) == 0) XMapWindow(dpy, w);
        XFlush(dpy);
    }
}

// Where the window is on the root, whichever frame a window manager has put it in.
std::string root_geometry(Display* dpy, Window w) {
    XWindowAttributes a;
    XGetWindowAttributes(dpy, w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(a.width) + " " + std::to_string(a.height);
}

Window pattern_window(Display* dpy, int x, int y, int width, int height, Pixmap background, const char* name) {
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = background;
    Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height), 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixmap, &attrs);
    XStoreName(dpy, w, name);
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(dpy, w, &hints);
    return w;
}

int desktop() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
    Window w = pattern_window(dpy, 0, 0, width, height, pattern_pixmap(dpy, width, height, pattern), "bx-desktop");
    set_atom(dpy, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP");
    map_and_wait(dpy, w);
    ready("ready " + root_geometry(dpy, w));
    stay();
}

int panel(int x, int y, int width, int height) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    Window w = pattern_window(dpy, x, y, width, height, pattern_pixmap(dpy, width, height, panel_pattern), "bx-panel");
    set_atom(dpy, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
    // Reserves the screen's top edge down to the panel's bottom, over the panel's own width.
    long strut[12] = {0, 0, y + height, 0, 0, 0, 0, 0, x, x + width - 1, 0, 0};
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_STRUT", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 4);
    map_and_wait(dpy, w);
    ready("ready " + root_geometry(dpy, w));
    stay();
}

int focused_window() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 80, 60, 0, 0, 0x336699);
    map_and_wait(dpy, w);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    ready(std::to_string(w));
    stay();
}

int composited() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy));
    const bool yes = XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != 0;
    XCloseDisplay(dpy);
    std::printf(yes ? "yes\n" : "no\n");
    return 0;
}

// A PNG's pixels as 0xRRGGBB, or nothing (with the reason on standard error); alpha must be opaque.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> px;
};

std::optional<Picture> read_png(const char* file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) {
        std::fprintf(stderr, "cannot read %s: %s\n", file, image.message);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot decode %s: %s\n", file, image.message);
        return std::nullopt;
    }
    Picture pic{image.width, image.height, {}};
    pic.px.reserve(std::size_t(image.width) * image.height);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] != 255) {
            std::fprintf(stderr, "%s: pixel %zu is not opaque\n", file, i / 4);
            return std::nullopt;
        }
        pic.px.push_back(std::uint32_t(rgba[i]) << 16 | std::uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    }
    return pic;
}

// What the screen should show at x, y: the test pattern, or the pixel of a dump when one is named.
class Expected {
public:
    static std::optional<Expected> from(const char* ref) {
        Expected e;
        if (ref) {
            e.ref_ = read_png(ref);
            if (!e.ref_) return std::nullopt;
        }
        return e;
    }
    std::optional<std::uint32_t> at(int x, int y) const {
        if (!ref_) return pattern(x, y);
        if (x < 0 || y < 0 || std::uint32_t(x) >= ref_->width || std::uint32_t(y) >= ref_->height) return std::nullopt;
        return ref_->px[std::size_t(y) * ref_->width + std::size_t(x)];
    }

private:
    std::optional<Picture> ref_;
};

int dump(const char* file) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    const int width = DisplayWidth(dpy, DefaultScreen(dpy)), height = DisplayHeight(dpy, DefaultScreen(dpy));
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return 2;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto p = std::uint32_t(XGetPixel(img, x, y));
            rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
        }
    XDestroyImage(img);
    XCloseDisplay(dpy);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = std::uint32_t(width);
    image.height = std::uint32_t(height);
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, file, 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s: %s\n", file, image.message);
        return 1;
    }
    return 0;
}

int shade(int x, int y, const char* ref) {
    const auto expected = Expected::from(ref);
    if (!expected) return 2;
    const auto want = expected->at(x, y);
    if (!want) return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 2;
    const auto got = std::uint32_t(XGetPixel(img, 0, 0)) & 0xffffffu;
    XDestroyImage(img);
    XCloseDisplay(dpy);
    bool clear = true, dim = true;
    for (int shift : {0, 8, 16}) {
        const double g = double(got >> shift & 0xff), c = double(*want >> shift & 0xff);
        if (std::fabs(g - c) > 1) clear = false;  // the selection's own near-transparent fill
        if (std::fabs(g - c * (1 - 0.42)) > 2) dim = false;
    }
    if (clear) std::printf("clear\n");
    else if (dim) std::printf("dim\n");
    else std::printf("%06x\n", got);
    return 0;
}

int check(const char* file, int ox, int oy, const char* ref) {
    const auto expected = Expected::from(ref);
    const auto pic = read_png(file);
    if (!expected || !pic) return 1;
    std::printf("%ux%u\n", pic->width, pic->height);
    for (std::uint32_t y = 0; y < pic->height; ++y)
        for (std::uint32_t x = 0; x < pic->width; ++x) {
            const std::uint32_t got = pic->px[std::size_t(y) * pic->width + x];
            const auto want = expected->at(int(x) + ox, int(y) + oy);
            if (!want || got != *want) {
                std::fprintf(stderr, "pixel %u,%u: %06x, want %06x\n", x, y, got, want.value_or(0));
                return 1;
            }
        }
    return 0;
}

// The name a window manager gives on the window it names in _NET_SUPPORTING_WM_CHECK; that window names
// itself too, so a stale property left by one that has ended is not taken for a running one.
int wm() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // the named window may be gone
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    auto window_in = [&](Window w) -> Window {
        Atom type;
        int format;
        unsigned long n, left;
        unsigned char* data = nullptr;
        Window found = None;
        if (XGetWindowProperty(dpy, w, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &left, &data) == Success &&
            data && n == 1)
            found = *reinterpret_cast<Window*>(data);
        if (data) XFree(data);
        return found;
    };
    const Window w = window_in(DefaultRootWindow(dpy));
    if (w == None || window_in(w) != w) return 0;
    Atom type;
    int format;
    unsigned long n, left;
    unsigned char* name = nullptr;
    XGetWindowProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                       XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &n, &left, &name);
    std::printf("%s\n", name && n ? reinterpret_cast<char*>(name) : "unnamed");
    if (name) XFree(name);
    XCloseDisplay(dpy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    auto num = [&](int i) { return std::atoi(argv[i]); };
    if (cmd == "paint") return paint(false);
    if (cmd == "paint-photo") return paint(true);
    if (cmd == "desktop") return desktop();
    if (cmd == "panel" && argc == 6) return panel(num(2), num(3), num(4), num(5));
    if (cmd == "focused-window") return focused_window();
    if (cmd == "composited") return composited();
    if (cmd == "wm") return wm();
    if (cmd == "dump" && argc == 3) return dump(argv[2]);
    if (cmd == "shade" && (argc == 4 || argc == 5)) return shade(num(2), num(3), argc == 5 ? argv[4] : nullptr);
    if (cmd == "check" && (argc == 5 || argc == 6))
        return check(argv[2], num(3), num(4), argc == 6 ? argv[5] : nullptr);
    std::fprintf(stderr,
                 "usage: screen_fixture paint | paint-photo | desktop | panel X Y W H | dump PNG |\n"
                 "       check PNG X Y [REF] | shade X Y [REF] | focused-window | composited | wm\n");
    return 2;
}
