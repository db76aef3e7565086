/*
 * Takes each output's picture from KWin's ScreenShot2 over D-Bus and turns it into tight opaque
 * RGBA. grab_kwin opens one pipe per monitor, starts a thread that reads the pipe into a Capture,
 * and sends CaptureScreen with the pipe's write end. It sends every call before waiting for any
 * answer, then iterates a private main context until each call has answered or timed out. After
 * the readers are joined, kwin_picture_of checks each answer and kwin_rgba converts the bytes
 * through convert and convert_rows, in place when a pixel takes 4 bytes or more.
 * kwin_screenshot_present only reads the interface's Version property.
 */
#include "shell/gtk/wayland/kwin_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "base/huge_pages.h"

namespace bx::shell::wayland {

namespace {

constexpr const char* kwin_name = "org.kde.KWin";
constexpr const char* kwin_path = "/org/kde/KWin/ScreenShot2";
constexpr const char* kwin_interface = "org.kde.KWin.ScreenShot2";
// The D-Bus error name that marks a refusal rather than some other failure; grab_kwin compares it
// with a failed call's remote error.
constexpr const char* kwin_refusal = "org.kde.KWin.ScreenShot2.Error.NoAuthorized";

// KWin renders the picture on its next frame: a few hundred milliseconds at 3840×2160 on a loaded machine.
constexpr auto kwin_deadline = std::chrono::seconds(10);
// 16384 pixels a side and no more, as for every other path.
constexpr std::uint32_t max_side = 16384;

// QImage::Format's numbers for the formats read here.
enum QImageFormat : std::uint32_t {
    rgb32 = 4,
    argb32 = 5,
    argb32_premultiplied = 6,
    rgb888 = 13,
    rgbx8888 = 16,
    rgba8888 = 17,
    rgba8888_premultiplied = 18,
    bgr30 = 19,
    a2bgr30_premultiplied = 20,
    rgb30 = 21,
    a2rgb30_premultiplied = 22,
    rgbx64 = 25,
    rgba64 = 26,
    rgba64_premultiplied = 27,
    bgr888 = 29,
};

// memcpy reads a word at any byte offset, in the machine's byte order, which 3-byte pixels and
// arbitrary strides need.
std::uint32_t load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Scales 0..1023 to 0..255 with rounding: 1023 gives 255, 512 gives (130560 + 511) / 1023 = 128.
std::uint8_t from10(std::uint32_t v) { return std::uint8_t(((v & 0x3ff) * 255 + 511) / 1023); }
// Scales 0..65535 to 0..255 with rounding: 65535 gives 255, 32768 gives 128.
std::uint8_t from16(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535); }

// Converts rows of the picture's format into tight opaque RGBA rows at `out`. Each pixel is read whole
// before its RGBA is written, and the RGBA never lies after its source: `out` may be `in` itself where
// a pixel takes at least 4 bytes.
template <class Pixel>
void convert_rows(const KwinPicture& p, unsigned bpp, const std::uint8_t* in, std::uint8_t* out, Pixel pixel) {
    // The source advances by the stride, padding included, and the destination by width × 4, so
    // the output rows carry no padding.
    for (std::uint32_t y = 0; y < p.height; ++y) {
        const std::uint8_t* src = in + std::size_t(y) * p.stride;
        std::uint8_t* dst = out + std::size_t(y) * p.width * 4;
        for (std::uint32_t x = 0; x < p.width; ++x) {
            const std::uint32_t rgba = pixel(src + std::size_t(x) * bpp);
            std::memcpy(dst + std::size_t(x) * 4, &rgba, 4);
        }
    }
}

// An RGBA pixel as the word a little-endian store writes as R, G, B, A.
constexpr std::uint32_t rgba_word(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // For example, rgba_word(0x12, 0x34, 0x56) is 0xff563412, stored as the bytes 12 34 56 ff.
    return r | g << 8 | b << 16 | 0xff000000u;
}

void convert(const KwinPicture& p, const std::uint8_t* in, std::uint8_t* out) {
    const unsigned bpp = kwin_pixel_bytes(p.format);
    switch (p.format) {
        case rgb32:
        case argb32:
        case argb32_premultiplied:
            // 0xAARRGGBB words.
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) {
                const std::uint32_t v = load32(s);
                // Red sits in bits 16–23, green in 8–15 and blue in 0–7; the stored alpha byte is
                // discarded.
                return rgba_word(v >> 16 & 0xff, v >> 8 & 0xff, v & 0xff);
            });
        case rgbx8888:
        case rgba8888:
        case rgba8888_premultiplied:
            // In memory these bytes are R, G, B, A, which a little-endian load already puts in
            // rgba_word's layout; only alpha is forced to 0xff.
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) { return load32(s) | 0xff000000u; });
        case rgb888:
            // rgb888 stores the bytes as R, G, B, and bgr888 below stores them reversed.
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) { return rgba_word(s[0], s[1], s[2]); });
        case bgr888:
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) { return rgba_word(s[2], s[1], s[0]); });
        case bgr30:
        case a2bgr30_premultiplied:
            // 2-bit alpha, then 10 bits each of blue, green and red from the top down.
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) {
                const std::uint32_t v = load32(s);
                // Red is in the lowest ten bits and blue in bits 20–29.
                return rgba_word(from10(v), from10(v >> 10), from10(v >> 20));
            });
        case rgb30:
        case a2rgb30_premultiplied:
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) {
                const std::uint32_t v = load32(s);
                // The mirror of bgr30: red is in bits 20–29 and blue in the lowest ten.
                return rgba_word(from10(v >> 20), from10(v >> 10), from10(v));
            });
        case rgbx64:
        case rgba64:
        case rgba64_premultiplied:
            // 16-bit R, G, B, A.
            return convert_rows(p, bpp, in, out, [](const std::uint8_t* s) {
                // Only the first three 16-bit channels are read; the alpha in the fourth is
                // ignored.
                return rgba_word(from16(load16(s)), from16(load16(s + 2)), from16(load16(s + 4)));
            });
        // kwin_rgba rejects every format for which kwin_pixel_bytes gives 0 before calling here,
        // so such a format leaves `out` untouched.
        default: return;
    }
}

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// The caller owns the returned reference and must g_object_unref it, as both callers do.
GDBusConnection* session_bus() {
    // The process's shared connection: KWin knows the caller by the process behind it.
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// One output's call: the pipe KWin writes into, read on a thread of its own meanwhile (a picture is larger
// than a pipe's buffer, and KWin may write before it answers), and its answer.
struct Capture {
    // Points into the layout that grab_kwin was given, which outlives the Capture.
    const MonitorInfo* monitor = nullptr;
    // Closed by the destructor, after the reader thread is done with it.
    int read_end = -1;
    Bytes bytes;
    std::string read_error;
    std::thread reader;
    // Set by the call's callback, and freed here with `error`.
    GVariant* reply = nullptr;
    GError* error = nullptr;
    // Set last by the callback; grab_kwin iterates its context until every Capture has this set.
    bool answered = false;

    // The reader is joined before read_end is closed, because the thread polls and reads that
    // descriptor.
    ~Capture() {
        if (reader.joinable()) reader.join();
        if (read_end >= 0) ::close(read_end);
        if (reply) g_variant_unref(reply);
        if (error) g_error_free(error);
    }

    // Reads until KWin closes its end, or the deadline. `expected`: the bytes the output's size suggests.
    void read_all(std::size_t expected, std::chrono::steady_clock::time_point deadline) {
        // A 64 KiB floor covers the case where expected_bytes gives 0 for an implausible size. For
        // example, 1920×1080 starts at 8294400 bytes; a 64-bit picture of that size needs one
        // doubling.
        std::size_t got = 0;
        try {
            // Written whole by KWin: faulted in as huge pages (huge_pages.h).
            resize_on_huge_pages(bytes, std::max<std::size_t>(expected, 1 << 16));
        } catch (const std::bad_alloc&) {
            read_error = "not enough memory";
            return;
        }
        for (;;) {
            if (got == bytes.size()) {
                // 16384 × 16384 × 8 bytes, 2 GiB, is the largest picture allowed, with the widest
                // pixel; a full buffer of that size stops the read instead of doubling.
                if (bytes.size() >= std::size_t(max_side) * max_side * 8) {
                    read_error = "KWin wrote more than any screen holds";
                    break;
                }
                try {
                    bytes.resize(bytes.size() * 2);
                } catch (const std::bad_alloc&) {
                    read_error = "not enough memory";
                    break;
                }
            }
            // The time left is recomputed on each pass, so every wait counts against the one
            // deadline; a past deadline polls with 0 and times out at once.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{read_end, POLLIN, 0};
            const int ready = ::poll(&fd, 1, int(std::max<long>(0, long(left.count()))));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                read_error = "KWin did not write the picture in time";
                break;
            }
            const ssize_t n = ::read(read_end, bytes.data() + got, bytes.size() - got);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) {
                read_error = std::strerror(errno);
                break;
            }
            // End of file: KWin has closed its end, and grab_kwin closed our copy of the write end
            // right after handing it over.
            if (n == 0) break;
            got += std::size_t(n);
        }
        // Shrinks the buffer to what arrived; kwin_rgba later checks that this is enough for the
        // described picture.
        bytes.resize(got);
    }
};

// The device pixels a monitor's picture is expected to take as 4-byte pixels.
std::size_t expected_bytes(const MonitorInfo& m) {
    // For example, 1280×720 at scale 1.5 rounds to 1920×1080, which gives 8294400 bytes.
    const double w = std::round(m.width * m.scale), h = std::round(m.height * m.scale);
    if (!(w > 0 && h > 0 && w <= max_side && h <= max_side)) return 0;
    return std::size_t(w) * std::size_t(h) * 4;
}

}  // namespace

unsigned kwin_pixel_bytes(std::uint32_t format) {
    switch (format) {
        case rgb32:
        case argb32:
        case argb32_premultiplied:
        case rgbx8888:
        case rgba8888:
        case rgba8888_premultiplied:
        case bgr30:
        case a2bgr30_premultiplied:
        case rgb30:
        case a2rgb30_premultiplied: return 4;
        case rgb888:
        case bgr888: return 3;
        case rgbx64:
        case rgba64:
        case rgba64_premultiplied: return 8;
        default: return 0;
    }
}

Result<KwinPicture> kwin_picture_of(GVariant* results) {
    if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT))
        return fail("KWin's screenshot answer was malformed");
    const char* type = nullptr;
    // A missing "type" is accepted; only a present type other than "raw" is rejected. "&s" borrows
    // the string from `results`.
    if (g_variant_lookup(results, "type", "&s", &type) && std::strcmp(type, "raw") != 0)
        return fail(std::string("KWin's screenshot came as \"") + type + "\", not raw pixels");
    KwinPicture p;
    if (!g_variant_lookup(results, "width", "u", &p.width) || !g_variant_lookup(results, "height", "u", &p.height) ||
        !g_variant_lookup(results, "stride", "u", &p.stride) || !g_variant_lookup(results, "format", "u", &p.format))
        return fail("KWin's screenshot answer tells no size or pixel format");
    const unsigned bpp = kwin_pixel_bytes(p.format);
    if (bpp == 0)
        return fail("KWin's screenshot came in a pixel format Brevix does not read (QImage format " +
                    std::to_string(p.format) + ")");
    // Sizes are bounded before the stride check, so width × bpp + 4096 stays far inside 32 bits
    // (at most 16384 × 8 + 4096).
    if (p.width == 0 || p.height == 0 || p.width > max_side || p.height > max_side)
        return fail("KWin's screenshot has an impossible size (" + std::to_string(p.width) + "×" +
                    std::to_string(p.height) + ")");
    // A row holds its pixels and at most a little padding.
    if (std::uint64_t(p.stride) < std::uint64_t(p.width) * bpp || p.stride > p.width * bpp + 4096)
        return fail("KWin's screenshot has rows of " + std::to_string(p.stride) + " bytes for " +
                    std::to_string(p.width) + " pixels");
    return p;
}

Result<RgbaImage> kwin_rgba(const KwinPicture& p, Bytes&& bytes) {
    const unsigned bpp = kwin_pixel_bytes(p.format);
    // The description is checked again, because this function may be given a KwinPicture that
    // kwin_picture_of never saw.
    if (bpp == 0 || p.width == 0 || p.height == 0 || std::uint64_t(p.stride) < std::uint64_t(p.width) * bpp)
        return fail("KWin's screenshot cannot be read: its description does not add up");
    // The last row needs no padding. For example, width 100, bpp 3, stride 304 and height 2 need
    // 304 + 300 = 604 bytes.
    const std::uint64_t needed = std::uint64_t(p.stride) * (p.height - 1) + std::uint64_t(p.width) * bpp;
    if (bytes.size() < needed)
        return fail("KWin wrote " + std::to_string(bytes.size()) + " bytes for a " + std::to_string(p.width) + "×" +
                    std::to_string(p.height) + " picture");
    const std::size_t out_size = std::size_t(p.width) * p.height * 4;
    // Since the stride is at least width × bpp and at least width × 4, each row's RGBA starts at
    // or before its source. Resizing afterwards only shrinks the buffer.
    if (bpp >= 4) {
        // In place: the RGBA of each pixel lands at or before where the pixel was.
        convert(p, bytes.data(), bytes.data());
        bytes.resize(out_size);
        return RgbaImage{p.width, p.height, std::make_shared<Bytes>(std::move(bytes))};
    }
    // 3-byte pixels give a larger RGBA, so the output needs a buffer of its own.
    auto out = new_pixels(p.width, p.height);
    if (!out) return fail(out.error());
    convert(p, bytes.data(), (*out)->data());
    return RgbaImage{p.width, p.height, std::move(*out)};
}

bool kwin_screenshot_present() {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    // Any reply counts as present; the Version value itself is not looked at. The call waits at
    // most 2000 ms.
    GVariant* reply = g_dbus_connection_call_sync(bus, kwin_name, kwin_path, "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", kwin_interface, "Version"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

KwinGrab grab_kwin(const std::vector<MonitorInfo>& layout) {
    if (layout.empty()) return {fail("no monitors to capture")};
    GDBusConnection* bus = session_bus();
    if (!bus) return {fail("no session bus to reach KWin")};
    // Readers get 2 s more than the call's own timeout, so a reader only gives up after its call
    // has answered or timed out.
    const auto deadline = std::chrono::steady_clock::now() + kwin_deadline + std::chrono::seconds(2);
    std::vector<std::unique_ptr<Capture>> captures;
    // Pushed as the thread-default context, so the async calls' callbacks are dispatched here
    // rather than on any other loop this thread runs.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string failure;
    for (const MonitorInfo& m : layout) {
        auto c = std::make_unique<Capture>();
        c->monitor = &m;
        int fds[2];
        // On a failure here the loop stops, but the calls already sent are still waited for below,
        // because their callbacks and reader threads use Captures that must stay alive until then.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failure = std::string("cannot make a pipe for KWin's screenshot: ") + std::strerror(errno);
            break;
        }
        c->read_end = fds[0];
        GUnixFDList* handles = g_unix_fd_list_new();
        // The call's "h" value of 0 refers to this first and only descriptor in the list.
        const bool passed = g_unix_fd_list_append(handles, fds[1], nullptr) == 0;
        ::close(fds[1]);  // KWin's copy travels in the message; the reader sees the end once KWin closes it
        if (!passed) {
            g_object_unref(handles);
            failure = "cannot hand KWin a pipe";
            break;
        }
        Capture* raw = c.get();
        // `raw` stays valid for the thread: `captures` owns the Capture until the function
        // returns, and every reader is joined before that.
        c->reader = std::thread([raw, size = expected_bytes(m), deadline] { raw->read_all(size, deadline); });
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // Asks for the output in its device pixels rather than its logical size.
        g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
        g_dbus_connection_call_with_unix_fd_list(
            bus, kwin_name, kwin_path, kwin_interface, "CaptureScreen",
            g_variant_new("(sa{sv}h)", m.name.c_str(), &options, 0), G_VARIANT_TYPE("(a{sv})"),
            G_DBUS_CALL_FLAGS_NONE, int(std::chrono::milliseconds(kwin_deadline).count()), handles, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Capture*>(data);
                self->reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr,
                                                                              result, &self->error);
                self->answered = true;
            },
            raw);
        g_object_unref(handles);
        captures.push_back(std::move(c));
    }
    // Every call sent gets its answer (or its timeout) on this context.
    const auto all_answered = [&] {
        return std::all_of(captures.begin(), captures.end(), [](const auto& c) { return c->answered; });
    };
    while (!all_answered()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    g_object_unref(bus);
    // Each reader ends at end of file, on a read error, or at the deadline.
    for (auto& c : captures) c->reader.join();
    // Only now, with no callback or reader still pending, may the Captures be destroyed.
    if (!failure.empty()) return {fail(failure)};

    std::vector<MonitorShot> shots;
    for (auto& c : captures) {
        const MonitorInfo& m = *c->monitor;
        // A call without a reply is reported as "not allowed: …" in every case; `refused` is set
        // only when KWin's remote error is the refusal.
        if (!c->reply) {
            gchar* remote = c->error ? g_dbus_error_get_remote_error(c->error) : nullptr;
            const bool refused = remote && std::strcmp(remote, kwin_refusal) == 0;
            g_free(remote);
            return {fail("not allowed: KWin refused the screenshot of " + m.name + ": " + error_text(c->error)),
                    refused};
        }
        // A failed read is reported only after the reply: the reply's error explains more when
        // KWin refused.
        if (!c->read_error.empty()) return {fail("cannot read KWin's screenshot of " + m.name + ": " + c->read_error)};
        // The reply's type was fixed as "(a{sv})", so child 0 is the dictionary.
        GVariant* results = g_variant_get_child_value(c->reply, 0);
        auto picture = kwin_picture_of(results);
        g_variant_unref(results);
        if (!picture) return {fail(picture.error())};
        auto image = kwin_rgba(*picture, std::move(c->bytes));
        if (!image) return {fail(image.error())};
        // The image keeps KWin's device pixels. The scale set just below comes from its width: a
        // 3840-wide picture of a 1920-unit output gives 2, replacing the layout's scale.
        MonitorShot shot{m, std::move(*image)};
        // The picture's own size says how many device pixels the output has per layout unit.
        if (m.width > 0) shot.monitor.scale = shot.image.width / m.width;
        shots.push_back(std::move(shot));
    }
    // Any failing monitor has already returned, so every monitor of the layout is here, in layout
    // order.
    return {std::move(shots)};
}

}  // namespace bx::shell::wayland
