// Known pixels for the end-to-end capture tests and the benchmark.
//   screen_fixture paint            the test pattern as the root window's background (stays after exit)
//   screen_fixture paint-photo      a desktop-like picture instead (gradients, panels, text-like detail)
//   screen_fixture check PNG X Y    exit 0 when the PNG equals the test pattern at offset X, Y
//   screen_fixture focused-window   maps a small window, gives it the keyboard focus, prints its id
//   screen_fixture composited       "yes" when a compositing manager runs on the screen, else "no"
//   screen_fixture shade X Y        how the screen shows the test pattern at X, Y: "clear" (give or take
//                                   one step), "dim" (the overlay's 0.42 black over it) or the pixel in hex
// Painting stays connected until killed and prints "ready": an X server resets (losing the background
// and any RandR monitors set up for the test) when its last client leaves.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#undef Status
#include <png.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t pattern(int x, int y) {
    return (std::uint32_t((x * 7) & 0xff) << 16) | (std::uint32_t((y * 5) & 0xff) << 8) |
           std::uint32_t((x + y) & 0xff);
}

// Deterministic noise for texture.
std::uint32_t hash(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352d;
    v ^= v >> 15;
    v *= 0x846ca68b;
    v ^= v >> 16;
    return v;
}

// A desktop: wallpaper gradient, a dark panel, windows with title bars and lines of "text".
std::uint32_t photo(int x, int y, int w, int h) {
    auto rgb = [](int r, int g, int b) { return std::uint32_t(r << 16 | g << 8 | b); };
    if (y < 32) return rgb(30, 32, 38) + ((x / 40) % 7 == 0 && y > 8 && y < 24 ? 0x404040 : 0);
    struct Win { int x, y, w, h; };
    const Win wins[] = {{w / 12, h / 8, w / 2, h / 2}, {w / 2, h / 3, w * 2 / 5, h / 2}};
    for (const auto& win : wins) {
        if (x >= win.x && x < win.x + win.w && y >= win.y && y < win.y + win.h) {
            int lx = x - win.x, ly = y - win.y;
            if (ly < 36) return rgb(235, 235, 238);
            int line = (ly - 36) / 22, in = (ly - 36) % 22;
            bool glyph = in > 5 && in < 17 && lx > 24 && lx < win.w - 24 - (line * 97) % (win.w / 3) &&
                         (hash(std::uint32_t(lx / 7 + line * 1000)) & 3) != 0 && (hash(std::uint32_t(lx + ly * 9001)) & 1);
            return glyph ? rgb(40, 40, 48) : rgb(252, 252, 252);
        }
    }
    double fx = double(x) / w, fy = double(y) / h;
    int r = int(40 + 60 * fx + 20 * std::sin(fy * 9)), g = int(70 + 80 * fy), b = int(140 + 80 * (1 - fx));
    int n = int(hash(std::uint32_t(x * 7919 + y)) & 7);
    return rgb(r + n, g + n, b + n);
}

int paint(bool use_photo) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes a;
    XGetWindowAttributes(dpy, root, &a);
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(a.width), unsigned(a.height), unsigned(a.depth));
    XImage* img = XGetImage(dpy, pm, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            XPutPixel(img, x, y, use_photo ? photo(x, y, a.width, a.height) : pattern(x, y));
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(a.width), unsigned(a.height));
    XFreeGC(dpy, gc);
    XDestroyImage(img);
    XSetWindowBackgroundPixmap(dpy, root, pm);
    XClearWindow(dpy, root);
    // A compositing manager paints the root from the pixmap desktop programs name here, kept alive by
    // this connection.
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(dpy, root, XInternAtom(dpy, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pm), 1);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

int focused_window() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 80, 60, 0, 0, 0x336699);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    std::printf("%lu\n", w);
    std::fflush(stdout);
    for (;;) pause();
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

int shade(int x, int y) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 2;
    const auto got = std::uint32_t(XGetPixel(img, 0, 0)) & 0xffffffu;
    XDestroyImage(img);
    XCloseDisplay(dpy);
    const std::uint32_t want = pattern(x, y);
    bool clear = true, dim = true;
    for (int shift : {0, 8, 16}) {
        const double g = double(got >> shift & 0xff), c = double(want >> shift & 0xff);
        if (std::fabs(g - c) > 1) clear = false;  // the selection's own near-transparent fill
        if (std::fabs(g - c * (1 - 0.42)) > 2) dim = false;
    }
    if (clear) std::printf("clear\n");
    else if (dim) std::printf("dim\n");
    else std::printf("%06x\n", got);
    return 0;
}

int check(const char* file, int ox, int oy) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) {
        std::fprintf(stderr, "cannot read %s: %s\n", file, image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot decode %s: %s\n", file, image.message);
        return 1;
    }
    std::printf("%ux%u\n", image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto* p = px.data() + (std::size_t(y) * image.width + x) * 4;
            std::uint32_t got = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            std::uint32_t want = pattern(int(x) + ox, int(y) + oy);
            if (got != want || p[3] != 255) {
                std::fprintf(stderr, "pixel %u,%u: %06x, want %06x\n", x, y, got, want);
                return 1;
            }
        }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "paint") return paint(false);
    if (cmd == "paint-photo") return paint(true);
    if (cmd == "focused-window") return focused_window();
    if (cmd == "composited") return composited();
    if (cmd == "shade" && argc == 4) return shade(std::atoi(argv[2]), std::atoi(argv[3]));
    if (cmd == "check" && argc == 5) return check(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr, "usage: screen_fixture paint | paint-photo | check PNG X Y | shade X Y | focused-window | composited\n");
    return 2;
}
