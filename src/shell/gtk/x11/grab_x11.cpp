/*
 * Captures screen pixels on X11. open_x11_grab_session returns an X11GrabSession that uses one of
 * two connections. For a named display the session gets a connection of its own. For the default
 * display it uses the process-wide Connection in shared_connection, and the session holds
 * shared_mutex through its unique_lock until it is destroyed, so sessions on the default display
 * run one after another. A session lists monitors through RandR 1.5 or the root window. It copies
 * a rectangle through a reused MIT-SHM segment in row bands, falling back to XGetImage. Every copy
 * passes check_format and convert_rows, which produce RGBA with alpha 255. x11_focus_window opens
 * and closes a display of its own on each call.
 */
#include "shell/gtk/x11/grab_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#undef Status  // Xlib's macro; ours is bx::Status

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/row_bands.h"

namespace bx::shell {

namespace {

// shift is the bit position of the channel's lowest mask bit; ok tells whether the mask is exactly
// eight contiguous bits starting there.
struct Channel {
    int shift = 0;
    bool ok = false;
};

// Only whole-byte channels of 8 bits are read; anything else is refused with a clear text.
Channel channel_of(unsigned long mask) {
    // A zero mask gives ok false, so check_format refuses a format that lacks a channel.
    if (mask == 0) return {};
    int shift = std::countr_zero(mask);
    // Example: 0xff0000 gives shift 16 and 0xff0000 >> 16 == 0xff, so it is accepted; a 6-bit
    // green mask 0x7e0 gives shift 5 and 0x3f, so it is refused.
    return {shift, (mask >> shift) == 0xff};
}

// Gives "?" when the connection reports no name, so error texts can always be built.
std::string display_text(Display* dpy) { return DisplayString(dpy) ? DisplayString(dpy) : "?"; }

Status check_format(const PixelFormat& f) {
    // Both 24 and 32 bits per pixel pass, but only when all three masks pass channel_of; 16-bit
    // screens and channels wider than 8 bits are refused before any row is read.
    if ((f.bits_per_pixel != 32 && f.bits_per_pixel != 24) || !channel_of(f.red_mask).ok ||
        !channel_of(f.green_mask).ok || !channel_of(f.blue_mask).ok)
        return fail("unsupported screen format (" + std::to_string(f.bits_per_pixel) + " bits per pixel)");
    return {};
}

// convert_to_rgba for a format check_format accepted.
void convert_rows(const PixelFormat& f, const std::uint8_t* src, std::size_t stride, std::uint32_t width,
                  std::uint32_t height, std::uint8_t* out) {
    // check_format has already vouched for each mask, so only the shifts matter here.
    const Channel r = channel_of(f.red_mask), g = channel_of(f.green_mask), b = channel_of(f.blue_mask);
    const int bytes = f.bits_per_pixel / 8;
    // True when the image's byte order matches the CPU's, so a 32-bit word copied from a row holds
    // the pixel value as the server meant it.
    const bool native_order = f.msb_first == (std::endian::native == std::endian::big);

    // The usual X server layout (B, G, R, X in memory): a shuffle per 32-bit word.
    if (bytes == 4 && native_order && std::endian::native == std::endian::little && r.shift == 16 && g.shift == 8 &&
        b.shift == 0) {
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = src + std::size_t(y) * stride;
            std::uint8_t* dst = out + std::size_t(y) * width * 4;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + std::size_t(x) * 4, 4);
                // Red moves from bits 16..23 to 0..7, green stays, blue moves up to 16..23, and
                // alpha 0xff goes on top; stored little-endian this gives R, G, B, 255. Example: p
                // = 0x00123456 gives q = 0xff563412, which is the bytes 12 34 56 ff in memory.
                std::uint32_t q = 0xff000000u | ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16);
                std::memcpy(dst + std::size_t(x) * 4, &q, 4);
            }
        }
        return;
    }
    // The general path builds each pixel value from its bytes in the image's byte order, then cuts
    // each channel out by its shift; at 24 bits only three bytes are read per pixel.
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = src + std::size_t(y) * stride;
        std::uint8_t* dst = out + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* s = row + std::size_t(x) * bytes;
            std::uint32_t p = 0;
            // With msb_first the first byte is the most significant. Otherwise the last byte is:
            // bytes 12 34 56 at 24 bits give p = 0x563412.
            if (f.msb_first)
                for (int i = 0; i < bytes; ++i) p = (p << 8) | s[i];
            else
                for (int i = bytes - 1; i >= 0; --i) p = (p << 8) | s[i];
            // The uint8_t cast keeps the low 8 bits after the shift, which is the whole channel
            // because every mask is exactly 0xff at its shift.
            dst[x * 4 + 0] = std::uint8_t(p >> r.shift);
            dst[x * 4 + 1] = std::uint8_t(p >> g.shift);
            dst[x * 4 + 2] = std::uint8_t(p >> b.shift);
            dst[x * 4 + 3] = 255;
        }
    }
}

}  // namespace

// Converts on the calling thread alone. `out` must hold width × height × 4 bytes, and `src` must
// hold height rows of `stride` bytes.
Status convert_to_rgba(const PixelFormat& f, const std::uint8_t* src, std::size_t stride, std::uint32_t width,
                       std::uint32_t height, std::uint8_t* out) {
    if (auto st = check_format(f); !st) return st;
    convert_rows(f, src, stride, width, height, out);
    return {};
}

namespace {

// A grab through shared memory goes in bands of rows of at most this size. The segment is kept from capture
// to capture (a fresh one costs page faults on both sides: 42 against 8 ms for a 3840×2160 grab), and
// this keeps what a resident program holds small at any screen size, for about the same time per grab.
constexpr std::size_t shm_band_bytes = std::size_t(8) << 20;

// One X connection with its shared-memory segment. The process keeps one for $DISPLAY and reuses it from
// capture to capture, so neither the connection nor the segment's pages are set up again each time.
struct Connection {
    // Takes ownership of `d`, which the destructor closes. It records only whether the server
    // answers MIT-SHM; the version numbers and pixmap support are read and dropped.
    explicit Connection(Display* d) : dpy(d), root(DefaultRootWindow(d)) {
        int major = 0, minor = 0;
        Bool pixmaps = False;
        use_shm = XShmQueryVersion(dpy, &major, &minor, &pixmaps) != False;
    }
    // The segment is dropped first because XShmDetach needs the still-open display.
    ~Connection() {
        drop_segment();
        XCloseDisplay(dpy);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The XSync waits until the server has processed the detach, and only then are the pages
    // unmapped locally. Resetting seg means the next ensure_segment sees no segment.
    void drop_segment() {
        if (!seg.shmaddr) return;
        XShmDetach(dpy, &seg);
        XSync(dpy, False);
        shmdt(seg.shmaddr);
        seg = {};
        seg_size = 0;
    }
    // A segment of at least `bytes`, attached on both sides.
    bool ensure_segment(std::size_t bytes) {
        // A kept segment that is big enough is reused as is. A smaller one is replaced, never
        // grown.
        if (seg.shmaddr && seg_size >= bytes) return true;
        drop_segment();
        XShmSegmentInfo info{};
        info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (info.shmid < 0) return false;
        info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        // shmat reports failure as (void*)-1; the id is removed at once so the new segment does
        // not linger.
        if (info.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(info.shmid, IPC_RMID, nullptr);
            return false;
        }
        info.readOnly = False;
        // The comma expression runs XSync only when XShmAttach returned nonzero. The round trip
        // makes the server attach before the id is marked for removal on the next line.
        const bool attached = XShmAttach(dpy, &info) && (XSync(dpy, False), true);
        shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        // On failure only the local mapping remains to undo, because the id is already marked for
        // removal.
        if (!attached) {
            shmdt(info.shmaddr);
            return false;
        }
        seg = info;
        seg_size = bytes;
        return true;
    }

    Display* dpy;
    ::Window root;
    // Cleared by grab once shared memory fails where a plain grab works; it then stays off for the
    // rest of this connection's life.
    bool use_shm = false;
    XShmSegmentInfo seg{};
    // The size that was requested, which is what ensure_segment compares against.
    std::size_t seg_size = 0;
};

// Guards shared_connection itself, and, through the lock each default-display session holds, every
// use of the kept connection.
std::mutex shared_mutex;
std::unique_ptr<Connection> shared_connection;  // under shared_mutex

// Large grabs convert in row bands on several threads.
Status convert_parallel(const PixelFormat& f, const std::uint8_t* src, std::size_t stride, std::uint32_t w,
                        std::uint32_t h, std::uint8_t* out) {
    // The format is checked once for the whole image, not once per band.
    if (auto st = check_format(f); !st) return st;
    // Each band starts y0 rows into `src` (by stride) and y0 rows into `out` (by w × 4), so the
    // bands write disjoint parts of `out`; the third band argument is not used.
    for_row_bands(h, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t) {
        convert_rows(f, src + std::size_t(y0) * stride, stride, w, y1 - y0, out + std::size_t(y0) * w * 4);
    });
    return {};
}

// Holds either its own connection or the lock on the shared one. Members are destroyed in reverse
// order, so dropping a shared session releases the lock while the Connection stays in
// shared_connection.
class X11GrabSession : public GrabSession {
public:
    // `owned` is a connection of this session alone; else the shared one, held through `lock`.
    X11GrabSession(std::unique_ptr<Connection> owned, std::unique_lock<std::mutex> lock, Connection& c)
        : owned_(std::move(owned)), lock_(std::move(lock)), c_(c), dpy_(c.dpy), root_(c.root) {}

    // XRRGetMonitors needs RandR 1.5 or later; its True argument asks for active monitors only.
    // Each id is the name atom narrowed to 32 bits.
    Result<std::vector<RandrMonitor>> monitors() override {
        std::vector<RandrMonitor> out;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (XRRQueryExtension(dpy_, &event_base, &error_base) && XRRQueryVersion(dpy_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5))) {
            int n = 0;
            XRRMonitorInfo* list = XRRGetMonitors(dpy_, root_, True, &n);
            for (int i = 0; list && i < n; ++i) {
                RandrMonitor m;
                m.id = static_cast<std::uint32_t>(list[i].name);
                if (char* name = XGetAtomName(dpy_, list[i].name)) {
                    m.name = name;
                    XFree(name);
                }
                m.x = list[i].x;
                m.y = list[i].y;
                m.width = list[i].width;
                m.height = list[i].height;
                m.primary = list[i].primary;
                out.push_back(std::move(m));
            }
            if (list) XRRFreeMonitors(list);
        }
        // This also covers a RandR that reports no monitors, so the list is never empty on
        // success.
        if (out.empty()) {
            // No RandR 1.5 or no active monitor: the root window stands for one monitor.
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(dpy_, root_, &attrs)) return fail("cannot read the screen size");
            RandrMonitor m;
            m.name = "screen";
            m.width = attrs.width;
            m.height = attrs.height;
            m.primary = true;
            out.push_back(std::move(m));
        }
        return out;
    }

    Result<RgbaImage> grab(const RandrMonitor& m) override {
        // The limits are those of the X protocol's rectangle fields: signed 16-bit positions and
        // unsigned 16-bit sizes.
        if (!(m.width >= 0 && m.height >= 0 && m.width <= 65535 && m.height <= 65535 && m.x >= -32768 && m.x <= 32767 &&
              m.y >= -32768 && m.y <= 32767))
            return fail("monitor area out of range");
        const int x = m.x, y = m.y;
        const unsigned w = unsigned(m.width), h = unsigned(m.height);
        // An empty rectangle gives an empty image without any request to the server.
        if (w == 0 || h == 0) return RgbaImage{w, h, std::make_shared<const std::vector<std::uint8_t>>()};
        // Shared memory is tried first. If it fails, a plain grab is made, and shared memory is
        // turned off only when that plain grab succeeds. When both fail, the plain error is
        // returned and shared memory stays on.
        if (!c_.use_shm) return grab_plain(x, y, w, h);
        auto shm = grab_shm(x, y, w, h);
        if (shm.ok()) return shm;
        auto plain = grab_plain(x, y, w, h);
        if (plain.ok()) {
            // Shared memory fails where plain requests work (another IPC namespace): stop trying it.
            c_.use_shm = false;
            c_.drop_segment();
        }
        return plain;
    }

    // Coordinates are relative to the root the pointer is on; XQueryPointer returns False when
    // that is another screen's root.
    std::optional<std::pair<int, int>> pointer() override {
        ::Window root = 0, child = 0;
        int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(dpy_, root_, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) return std::nullopt;
        return std::pair{root_x, root_y};
    }

    // Xwayland is recognised by its XWAYLAND extension being present.
    bool xwayland() override {
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(dpy_, "XWAYLAND", &opcode, &event, &error);
    }

    // Reads _NET_ACTIVE_WINDOW from the root only if the atom already exists (only-if-exists
    // True). A missing, empty or zero value falls back to the input focus, where None, PointerRoot
    // and the root itself all map to 0.
    std::uint64_t focused_window() override {
        Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", True);
        if (active != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, root_, active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                // Xlib returns format-32 property data as an array of long, hence the unsigned
                // long read.
                std::uint64_t win = (format == 32 && count == 1) ? *reinterpret_cast<unsigned long*>(data) : 0;
                XFree(data);
                if (win) return win;
            }
        }
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        return (focus == None || focus == PointerRoot || focus == root_) ? 0 : focus;
    }

private:
    static PixelFormat format_of(const XImage* img) {
        PixelFormat f;
        f.bits_per_pixel = img->bits_per_pixel;
        f.red_mask = img->red_mask;
        f.green_mask = img->green_mask;
        f.blue_mask = img->blue_mask;
        f.msb_first = img->byte_order == MSBFirst;
        return f;
    }

    // Catching bad_alloc turns a rectangle too large for memory into an error text instead of an
    // exception; the largest allowed, 65535 × 65535 × 4, is about 17 GB.
    static Result<std::shared_ptr<std::vector<std::uint8_t>>> rgba_buffer(unsigned w, unsigned h) {
        try {
            auto out = std::make_shared<std::vector<std::uint8_t>>();
            out->resize(std::size_t(w) * h * 4);
            return out;
        } catch (const std::bad_alloc&) {
            return fail("not enough memory for a " + std::to_string(w) + "×" + std::to_string(h) + " image");
        }
    }

    // Used by grab_plain: converts a whole XImage, with the image's own bytes_per_line as the
    // stride.
    Result<RgbaImage> finish(XImage* img, unsigned w, unsigned h) {
        auto out = rgba_buffer(w, h);
        if (!out) return fail(out.error());
        auto st = convert_parallel(format_of(img), reinterpret_cast<const std::uint8_t*>(img->data),
                                   std::size_t(img->bytes_per_line), w, h, (*out)->data());
        if (!st) return fail(st.error());
        return RgbaImage{w, h, std::move(*out)};
    }

    // The rectangle in bands of rows through the connection's segment, which therefore stays small at any
    // screen size.
    Result<RgbaImage> grab_shm(int x, int y, unsigned w, unsigned h) {
        Visual* visual = DefaultVisual(dpy_, DefaultScreen(dpy_));
        const unsigned depth = unsigned(DefaultDepth(dpy_, DefaultScreen(dpy_)));
        auto out = rgba_buffer(w, h);
        if (!out) return fail(out.error());
        // `band` is worked out on the first pass and then kept, so every pass asks ensure_segment
        // for the same stride × band bytes and reuses the segment. Example: 3840 pixels at 32 bits
        // give a stride of 15360, and 8 MiB / 15360 = 546 rows, so 2160 rows go as 546, 546, 546
        // and 522.
        for (unsigned y0 = 0, band = 0; y0 < h; y0 += band) {
            XShmSegmentInfo probe{};
            // A one-row image with no data, created only to learn bytes_per_line for this visual
            // and width.
            XImage* img = XShmCreateImage(dpy_, visual, depth, ZPixmap, nullptr, &probe, w, 1);
            if (!img) return fail("shared memory refused");
            const std::size_t stride = std::size_t(img->bytes_per_line);
            // At least one row, even when a single row is wider than 8 MiB, and never more than h
            // rows.
            if (band == 0) band = unsigned(std::clamp<std::size_t>(shm_band_bytes / stride, 1, h));
            img->height = int(std::min(band, h - y0));
            if (!c_.ensure_segment(stride * band)) {
                XDestroyImage(img);
                return fail("shared memory refused");
            }
            img->obdata = reinterpret_cast<char*>(&c_.seg);
            img->data = c_.seg.shmaddr;
            // Starts out as a failure, so a refused XShmGetImage fails the whole grab.
            Status st = fail("could not copy the screen area");
            // The band is read y0 rows below the rectangle's top, in root coordinates.
            if (XShmGetImage(dpy_, root_, img, x, y + int(y0), AllPlanes))
                st = convert_parallel(format_of(img), reinterpret_cast<const std::uint8_t*>(img->data), stride, w,
                                      unsigned(img->height), (*out)->data() + std::size_t(y0) * w * 4);
            img->data = nullptr;
            img->obdata = nullptr;
            XDestroyImage(img);
            if (!st) return fail(st.error());
        }
        return RgbaImage{w, h, std::move(*out)};
    }

    // One request copies the whole rectangle; the error names its geometry and the display.
    Result<RgbaImage> grab_plain(int x, int y, unsigned w, unsigned h) {
        XImage* img = XGetImage(dpy_, root_, x, y, w, h, AllPlanes, ZPixmap);
        if (!img)
            return fail("could not copy the screen area " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                        std::to_string(x) + "+" + std::to_string(y) + " of display " + display_text(dpy_));
        auto result = finish(img, w, h);
        XDestroyImage(img);
        return result;
    }

    std::unique_ptr<Connection> owned_;
    std::unique_lock<std::mutex> lock_;
    Connection& c_;
    Display* dpy_;
    ::Window root_;
};

Result<Display*> open_display(const char* display_name) {
    Display* dpy = XOpenDisplay(display_name);
    if (dpy) return dpy;
    // XOpenDisplay with a null name uses $DISPLAY, so the message names whichever display was
    // tried.
    const char* name = display_name ? display_name : std::getenv("DISPLAY");
    return fail(std::string("cannot open display ") + (name && *name ? name : "(DISPLAY not set)"));
}

}  // namespace

Result<std::unique_ptr<GrabSession>> open_x11_grab_session(const char* display_name) {
    // A named display gets its own connection and an empty lock, so such sessions never wait on
    // the shared one.
    if (display_name) {
        auto dpy = open_display(display_name);
        if (!dpy) return fail(dpy.error());
        auto owned = std::make_unique<Connection>(*dpy);
        Connection& c = *owned;
        return std::unique_ptr<GrabSession>(
            std::make_unique<X11GrabSession>(std::move(owned), std::unique_lock<std::mutex>(), c));
    }
    // The lock is taken before the check and moved into the session. If opening fails, it is
    // released on return and shared_connection stays empty, so the next call tries again.
    std::unique_lock lock(shared_mutex);
    if (!shared_connection) {
        auto dpy = open_display(nullptr);
        if (!dpy) return fail(dpy.error());
        shared_connection = std::make_unique<Connection>(*dpy);
    }
    Connection& c = *shared_connection;
    return std::unique_ptr<GrabSession>(std::make_unique<X11GrabSession>(nullptr, std::move(lock), c));
}

Status x11_focus_window(std::uint64_t window, const char* display_name) {
    if (window == 0) return fail("no window");
    // Opened and closed on every call; nothing is kept between calls.
    Display* dpy = XOpenDisplay(display_name);
    if (!dpy) return fail("cannot open display");
    Status status;
    XWindowAttributes attrs;
    const ::Window win = ::Window(window);
    // A window whose attributes cannot be read, or that is not viewable, is refused before any
    // request is sent.
    if (!XGetWindowAttributes(dpy, win, &attrs) || attrs.map_state != IsViewable) {
        status = fail("window gone");
    } else {
        ::Window root = DefaultRootWindow(dpy);
        // A window manager counts as running when the root holds a one-window
        // _NET_SUPPORTING_WM_CHECK property. That atom is looked up only if it exists, while
        // _NET_ACTIVE_WINDOW is created if needed because it is sent.
        Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
        Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        bool wm = false;
        if (check != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                    Success &&
                data) {
                wm = count == 1;
                XFree(data);
            }
        }
        if (wm) {
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = win;
            ev.xclient.message_type = active;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = 2;  // a pager-like request, which window managers honour
            ev.xclient.data.l[1] = CurrentTime;
            // Sent to the root with the substructure masks, so the window manager, which selects
            // these on the root, receives the request.
            XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        } else {
            // Without a window manager, focus is set directly and returns to the pointer's root if
            // the window goes away.
            XSetInputFocus(dpy, win, RevertToPointerRoot, CurrentTime);
        }
        // Waits for the server to process the request before the connection closes.
        XSync(dpy, False);
    }
    XCloseDisplay(dpy);
    return status;
}

}  // namespace bx::shell
