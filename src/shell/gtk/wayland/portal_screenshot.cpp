#include "shell/gtk/wayland/portal_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "base/huge_pages.h"
#include "base/plain_png.h"
#include "shell/gtk/wayland/desktop_split.h"

namespace bx::shell::wayland {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* how_to_allow =
    "allow screenshots for this program in the desktop's privacy settings (GNOME: Settings → Privacy → "
    "Screenshots), or set the permission store entry screenshot/screenshot to \"yes\"";

// Owners for GLib's reference-counted and freed types.
struct Unref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
    void operator()(char* s) const { g_free(s); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

std::string error_text(const GError* e) { return e && e->message ? e->message : "unknown error"; }

// A connection of our own: its unique name names our requests, and closing it makes the portal drop
// whatever request of ours is still open.
Result<Owned<GDBusConnection>> private_session_bus() {
    GError* raw = nullptr;
    Owned<char> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    Owned<GError> err(raw);
    if (!address) return fail("no session bus: " + error_text(err.get()));
    raw = nullptr;
    Owned<GDBusConnection> bus(
        g_dbus_connection_new_for_address_sync(address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &raw));
    err.reset(raw);
    if (!bus) return fail("no session bus: " + error_text(err.get()));
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// The path the portal gives a request made with `token` on this connection.
std::string request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;  // without the leading ':'
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(portal_path) + "/request/" + sender + "/" + token;
}

// Waits on the calling thread's own context until a Response arrives on `path` or the deadline.
class ResponseWait {
public:
    ResponseWait(GDBusConnection* bus, const std::string& path) : bus_(bus), context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_.get());
        subscribe(path);
    }
    ~ResponseWait() {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        // Signals already queued hold references to the context; run them off before leaving it.
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context_.get());
    }
    ResponseWait(const ResponseWait&) = delete;
    ResponseWait& operator=(const ResponseWait&) = delete;

    // The portal may name another path than the one asked for (before version 0.9 it did).
    void follow(const std::string& path) {
        if (path == path_) return;
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        subscribe(path);
    }

    // The Response's parameters, or null at the deadline; with no time at all, only what has arrived.
    GVariant* wait(std::chrono::milliseconds timeout) {
        if (timeout.count() <= 0) {
            while (!response_ && g_main_context_iteration(context_.get(), FALSE)) {
            }
            return response_.get();
        }
        Owned<GSource> timer(g_timeout_source_new(guint(timeout.count())));
        bool expired = false;
        g_source_set_callback(
            timer.get(),
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer.get(), context_.get());
        while (!response_ && !expired) g_main_context_iteration(context_.get(), TRUE);
        return response_.get();
    }

private:
    void subscribe(const std::string& path) {
        path_ = path;
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, portal_name, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
                auto* self = static_cast<ResponseWait*>(data);
                if (!self->response_) self->response_.reset(g_variant_ref(params));
            },
            this, nullptr);
    }

    GDBusConnection* bus_;
    Owned<GMainContext> context_;
    std::string path_;
    guint subscription_ = 0;
    Owned<GVariant> response_;
};

// The permission store's entry for unsandboxed programs; no entry yet (NotFound) or no store: will ask.
AccessState access_on(GDBusConnection* bus) {
    GError* raw = nullptr;
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.impl.portal.PermissionStore", "/org/freedesktop/impl/portal/PermissionStore",
        "org.freedesktop.impl.portal.PermissionStore", "Lookup", g_variant_new("(ss)", "screenshot", "screenshot"),
        G_VARIANT_TYPE("(a{sas}v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    Owned<GError> err(raw);
    if (!reply) return access_from_lookup(nullptr);
    Owned<GVariant> permissions(g_variant_get_child_value(reply.get(), 0));
    return access_from_lookup(permissions.get());
}

std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return "brevix_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Refused before reading: no screenshot PNG of a real desktop comes near this.
constexpr std::uint64_t max_file_bytes = 1ull << 30;
// 16384 × 16384 and no more: four 8K monitors side by side fit.
constexpr std::uint64_t max_desktop_pixels = 16384ull * 16384ull;

// What desktops write (8-bit RGB or RGBA, not interlaced) goes through the fast plain-PNG decoder (GNOME's
// 3840×2160 screenshot in about 70 ms instead of spng's 180-210 on a loaded machine); anything else, or
// anything that does not add up, is left to spng, which says what is wrong.
// Rows stay on this thread: undoing them on a few at once, each a little behind the row above (Paeth
// needs only the pixels above and to the left), took 36 ms instead of 100 alone but 70-500 ms in GNOME's
// session, whose own drawing takes every core just after the screenshot; one row's thread held up held
// up every row below it.
std::optional<RgbaImage> decode_plain_screenshot(std::span<const std::uint8_t> png, std::uint64_t max_pixels) {
    std::shared_ptr<Bytes> pixels;
    std::uint32_t width = 0, height = 0;
    PlainPngTarget target;
    target.opaque = true;  // screen pixels are opaque
    target.begin = [&](std::uint32_t w, std::uint32_t h) -> std::uint8_t* {
        if (w > 1u << 16 || h > 1u << 16 || std::uint64_t(w) * h > max_pixels) return nullptr;
        auto made = new_pixels(w, h);
        if (!made) return nullptr;
        pixels = std::move(*made);
        width = w;
        height = h;
        return pixels->data();
    };
    PngBytesInMemory bytes(png);
    if (decode_plain_png(bytes, target) != PlainPng::decoded) return std::nullopt;
    return RgbaImage{width, height, std::move(pixels)};
}

}  // namespace

AccessState access_from_lookup(GVariant* permissions) {
    if (permissions && g_variant_is_of_type(permissions, G_VARIANT_TYPE("a{sas}"))) {
        Owned<GVariant> entry(g_variant_lookup_value(permissions, "", G_VARIANT_TYPE("as")));
        gsize n = 0;
        const char** values = entry ? g_variant_get_strv(entry.get(), &n) : nullptr;
        const std::string first = n > 0 ? values[0] : "";
        g_free(values);
        if (first == "yes") return {Access::allowed, "The desktop allows screenshots."};
        if (first == "no")
            return {Access::refused, "The desktop refuses screenshots: " + std::string(how_to_allow) + "."};
    }
    return {Access::will_ask, "The desktop may ask once whether to allow screenshots."};
}

AccessState screenshot_access() {
    auto bus = private_session_bus();
    return bus ? access_on(bus->get()) : access_from_lookup(nullptr);
}

Result<std::string> screenshot_file_of(GVariant* response) {
    if (!response || !g_variant_is_of_type(response, G_VARIANT_TYPE("(ua{sv})")))
        return fail("the desktop's screenshot answer was malformed");
    guint32 code = 0;
    GVariant* raw_results = nullptr;
    g_variant_get(response, "(u@a{sv})", &code, &raw_results);
    Owned<GVariant> results(raw_results);
    if (code == 1) return fail("not allowed: the screenshot was cancelled on the desktop");
    if (code != 0) return fail(std::string("not allowed: the desktop refused the screenshot; ") + how_to_allow);
    const char* uri = nullptr;
    if (!g_variant_lookup(results.get(), "uri", "&s", &uri))
        return fail("the desktop's screenshot answer names no file");
    GError* raw = nullptr;
    Owned<char> path(g_filename_from_uri(uri, nullptr, &raw));
    Owned<GError> err(raw);
    if (!path) return fail("the desktop's screenshot answer names no local file");
    return std::string(path.get());
}

std::chrono::milliseconds portal_deadline(Access access) {
    // Where a dialog may show, the person needs time to answer it; but the portal's own call to the
    // desktop ends unanswered after 25 s (D-Bus's default timeout), and no answer comes after that. 27 s
    // lets an answer given at the last moment arrive on a loaded machine. Where no dialog will show, the
    // desktop answered in at most 4 s (7040×2880 pixels, the portal's first start, a loaded machine);
    // 10 s says "broken" without holding a capture up for half a minute.
    return access == Access::allowed ? std::chrono::seconds(10) : std::chrono::seconds(27);
}

Result<RgbaImage> take_screenshot_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail("cannot read the desktop's screenshot " + path + ": " + std::strerror(errno));
    struct stat st {};
    Bytes bytes;
    std::string problem;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "it is not a file";  // not the portal's picture: left where it is
    } else {
        // Removed as soon as it is open: nothing of it stays in the user's folders, whatever follows.
        ::unlink(path.c_str());
        if (std::uint64_t(st.st_size) > max_file_bytes) problem = "it is too large";
    }
    if (problem.empty()) {
        try {
            resize_on_huge_pages(bytes, std::size_t(st.st_size));
        } catch (const std::bad_alloc&) {
            problem = "not enough memory";
        }
    }
    for (std::size_t got = 0; problem.empty() && got < bytes.size();) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) problem = n < 0 ? std::strerror(errno) : "it ended early";
        else got += std::size_t(n);
    }
    ::close(fd);
    if (!problem.empty()) return fail("cannot read the desktop's screenshot " + path + ": " + problem);
    return decode_screenshot_png(bytes, max_desktop_pixels);
}

Result<RgbaImage> decode_screenshot_png(std::span<const std::uint8_t> png, std::uint64_t max_pixels) {
    if (auto plain = decode_plain_screenshot(png, max_pixels)) return std::move(*plain);
    const auto bad = [](int code) {
        return fail(std::string("the desktop's screenshot is damaged: ") + spng_strerror(code));
    };
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    if (!ctx) return fail("not enough memory to decode the desktop's screenshot");
    spng_set_chunk_limits(ctx.get(), 1u << 20, 8u << 20);  // its ancillary chunks are not used
    spng_set_image_limits(ctx.get(), 1u << 16, 1u << 16);
    if (int r = spng_set_png_buffer(ctx.get(), png.data(), png.size())) return bad(r);
    spng_ihdr ihdr{};
    if (int r = spng_get_ihdr(ctx.get(), &ihdr)) return bad(r);
    if (std::uint64_t(ihdr.width) * ihdr.height > max_pixels)
        return fail("the desktop's screenshot is too large (" + std::to_string(ihdr.width) + "×" +
                    std::to_string(ihdr.height) + ")");
    auto made = new_pixels(ihdr.width, ihdr.height);
    if (!made) return fail(made.error());
    std::shared_ptr<Bytes> pixels = std::move(*made);
    if (int r = spng_decode_image(ctx.get(), pixels->data(), pixels->size(), SPNG_FMT_RGBA8, 0)) return bad(r);
    for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;  // screen pixels are opaque
    return RgbaImage{ihdr.width, ihdr.height, std::move(pixels)};
}

Result<std::vector<MonitorShot>> grab_portal(const LayoutSource& layout) {
    auto bus = private_session_bus();
    if (!bus) return fail(bus.error());
    // Refused is said at once, without asking the portal, which would answer the same.
    const AccessState access = access_on(bus->get());
    if (access.access == Access::refused)
        return fail(std::string("not allowed: the desktop refuses screenshots; ") + how_to_allow);

    const std::string token = next_token();
    ResponseWait wait(bus->get(), request_path(bus->get(), token));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GError* raw = nullptr;
    Owned<GVariant> reply(g_dbus_connection_call_sync(
        bus->get(), portal_name, portal_path, "org.freedesktop.portal.Screenshot", "Screenshot",
        g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw));
    Owned<GError> err(raw);
    if (!reply) return fail("the desktop's screenshot portal failed: " + error_text(err.get()));
    const char* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    wait.follow(handle);
    auto monitors = layout();

    GVariant* response = wait.wait(portal_deadline(access.access));
    if (!response) {
        // Withdraw the request, so no file is written for an answer nobody waits for any more. An
        // answer sent before the withdrawal arrives before its reply: its file is removed.
        g_dbus_connection_call_sync(bus->get(), portal_name, handle, "org.freedesktop.portal.Request", "Close", nullptr,
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (GVariant* late = wait.wait(std::chrono::milliseconds(0)))
            if (auto path = screenshot_file_of(late)) ::unlink(path->c_str());
        return fail(std::string("not allowed: the desktop did not answer the screenshot request in time (a "
                                "permission dialog may be waiting); ") +
                    how_to_allow);
    }
    auto path = screenshot_file_of(response);
    if (!path) return fail(path.error());
    if (!monitors) {
        ::unlink(path->c_str());
        return fail(monitors.error());
    }
    auto whole = take_screenshot_file(*path);
    if (!whole) return fail(whole.error());
    return split_desktop(*whole, *monitors);
}

bool screenshot_portal_present() {
    auto bus = private_session_bus();
    if (!bus) return false;
    GError* raw = nullptr;
    Owned<GVariant> reply(
        g_dbus_connection_call_sync(bus->get(), portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.portal.Screenshot", "version"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    Owned<GError> err(raw);
    return reply != nullptr;
}

}  // namespace bx::shell::wayland
