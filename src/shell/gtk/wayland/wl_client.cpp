/*
 * Keeps a private Wayland connection's record of the globals a grab needs. The registry listener
 * binds each announced wl_output, wl_shm, xdg-output manager and wlroots screen-copy manager, and
 * each output's listeners fill its `Output` record. `connect` installs the registry listener and
 * calls `refresh`, which makes two round trips: the first brings the globals, `watch_layout` then
 * asks xdg-output about the outputs bound there, and the second brings their answers. Every wait
 * goes through `dispatch_until`, which polls the socket against a deadline, and `monitors_of`
 * turns the records into monitors.
 */
#include "shell/gtk/wayland/wl_client.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace bx::shell::wayland {

namespace {

// Binds at the lower of the offered and wanted versions, so a compositor offering wl_output 3 gets
// 3 and one offering 5 gets 4; a bind never asks for more than the compositor offers.
template <class T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* iface, std::uint32_t offered,
        std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, iface, std::min(offered, wanted)));
}

}  // namespace

struct Client::Listeners {
    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* iface,
                       std::uint32_t version) {
        auto* c = static_cast<Client*>(data);
        // Each record lives behind a unique_ptr, so the address given to the listeners stays put
        // while `outputs_` grows.
        if (std::strcmp(iface, wl_output_interface.name) == 0) {
            auto out = std::make_unique<Output>();
            out->global = name;
            out->proxy = bind<wl_output>(registry, name, &wl_output_interface, version, 4);
            wl_output_add_listener(out->proxy, &output_listener, out.get());
            c->outputs_.push_back(std::move(out));
            // Covers outputs announced after the xdg-output manager; those announced before it are
            // asked by `refresh`, once the manager is bound.
            c->watch_layout();
        } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
            c->shm_ = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
        } else if (std::strcmp(iface, zxdg_output_manager_v1_interface.name) == 0) {
            c->xdg_manager_ =
                bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
        } else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0) {
            // Kept equal to the version the manager is bound at.
            c->screencopy_version_ = std::min(version, 3u);
            c->screencopy_ =
                bind<zwlr_screencopy_manager_v1>(registry, name, &zwlr_screencopy_manager_v1_interface, version, 3);
        }
    }
    // An output unplugged while the connection stays open (see `refresh`).
    static void global_remove(void* data, wl_registry*, std::uint32_t name) {
        // The record is released before it is erased, so no further event reaches the listener
        // data that is about to be freed.
        std::erase_if(static_cast<Client*>(data)->outputs_, [name](const std::unique_ptr<Output>& o) {
            if (o->global != name) return false;
            release(*o);
            return true;
        });
    }
    static void release(Output& o) {
        if (o.xdg) zxdg_output_v1_destroy(o.xdg);
        // wl_output.release exists only from its version 3 on; an older binding can only drop the
        // client-side proxy.
        if (o.proxy && wl_output_get_version(o.proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) wl_output_release(o.proxy);
        else if (o.proxy) wl_output_destroy(o.proxy);
    }

    static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t transform) {
        auto* o = static_cast<Output*>(data);
        // Events arrive in no fixed order: once xdg-output has given the logical position,
        // wl_output's own position no longer overwrites it.
        if (!o->logical_known) {
            o->x = x;
            o->y = y;
        }
        // The mask keeps the value within the eight wl_output transforms; the odd ones turn the
        // output by 90 or 270 degrees, which the size calculations test with bit 0.
        o->transform = Transform(std::uint32_t(transform) & 7u);
    }
    static void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                     std::int32_t) {
        auto* o = static_cast<Output*>(data);
        // Modes the output offers but does not use are ignored.
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            o->mode_width = width;
            o->mode_height = height;
        }
    }
    static void output_done(void*, wl_output*) {}
    static void scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = factor; }
    static void name(void* data, wl_output*, const char* text) { static_cast<Output*>(data)->name = text; }
    static void description(void* data, wl_output*, const char* text) {
        static_cast<Output*>(data)->description = text;
    }

    static void logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* o = static_cast<Output*>(data);
        o->x = x;
        o->y = y;
        o->logical_known = true;
    }
    static void logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* o = static_cast<Output*>(data);
        o->width = width;
        o->height = height;
        o->logical_known = true;
    }
    static void xdg_done(void*, zxdg_output_v1*) {}
    static void xdg_name(void* data, zxdg_output_v1*, const char* text) {
        auto* o = static_cast<Output*>(data);
        // wl_output's own name, where the bound version sends one, takes precedence; xdg-output's
        // fills in only an empty one.
        if (o->name.empty()) o->name = text;
    }
    static void xdg_description(void* data, zxdg_output_v1*, const char* text) {
        auto* o = static_cast<Output*>(data);
        if (o->description.empty()) o->description = text;
    }

    // Static storage, as libwayland keeps only a pointer to a listener for the proxy's whole life.
    static constexpr wl_registry_listener registry_listener{global, global_remove};
    static constexpr wl_output_listener output_listener{geometry, mode, output_done, scale, name, description};
    static constexpr zxdg_output_v1_listener xdg_listener{logical_position, logical_size, xdg_done, xdg_name,
                                                          xdg_description};
};

Result<std::unique_ptr<Client>> Client::connect(const char* display, Clock::time_point deadline) {
    // The constructor is private, hence `new` rather than `make_unique`.
    std::unique_ptr<Client> c(new Client());
    c->display_ = wl_display_connect(display);
    if (!c->display_) {
        // Names the display libwayland looked for: the given one, else WAYLAND_DISPLAY, else
        // "wayland-0" (also when the variable is empty).
        const char* name = display ? display : std::getenv("WAYLAND_DISPLAY");
        return fail(std::string("cannot connect to the Wayland display ") + (name && *name ? name : "wayland-0") +
                    ": " + std::strerror(errno));
    }
    c->registry_ = wl_display_get_registry(c->display_);
    wl_registry_add_listener(c->registry_, &Listeners::registry_listener, c.get());
    // On failure `c` is destroyed here, and its destructor releases whatever the round trips
    // bound.
    if (auto st = c->refresh(deadline); !st) return fail(st.error());
    return c;
}

void Client::watch_layout() {
    if (!xdg_manager_) return;
    for (auto& o : outputs_) {
        if (o->xdg) continue;
        o->xdg = zxdg_output_manager_v1_get_xdg_output(xdg_manager_, o->proxy);
        zxdg_output_v1_add_listener(o->xdg, &Listeners::xdg_listener, o.get());
    }
}

Status Client::refresh(Clock::time_point deadline) {
    // The registry's news first (outputs added or gone), then what the outputs bound in that round tell.
    if (auto st = roundtrip(deadline); !st) return st;
    watch_layout();
    if (auto st = roundtrip(deadline); !st) return st;
    for (auto& o : outputs_) {
        // A non-positive scale is skipped so it is never divided by.
        if (o->logical_known || o->scale <= 0) continue;
        // No xdg-output: the logical size is the mode, turned and divided by the whole-number scale.
        const bool turned = (std::uint32_t(o->transform) & 1) != 0;
        // For example a 3840×2160 mode at scale 2, turned by 90 degrees, gives 1080×1920 logical
        // pixels.
        o->width = (turned ? o->mode_height : o->mode_width) / o->scale;
        o->height = (turned ? o->mode_width : o->mode_height) / o->scale;
    }
    return {};
}

Client::~Client() {
    // A failed connection has bound nothing else.
    if (!display_) return;
    // Every proxy goes before the display is disconnected, which frees the connection they belong
    // to.
    for (auto& o : outputs_) Listeners::release(*o);
    if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
    if (xdg_manager_) zxdg_output_manager_v1_destroy(xdg_manager_);
    if (shm_) wl_shm_destroy(shm_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

std::vector<const Output*> Client::outputs() const {
    std::vector<const Output*> out;
    for (const auto& o : outputs_) out.push_back(o.get());
    return out;
}

Status Client::connection_error(const char* what) {
    const int err = wl_display_get_error(display_);
    // EPROTO means the compositor raised a protocol error; its code and the interface it names say
    // more than the errno text.
    if (err == EPROTO) {
        const wl_interface* iface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &iface, &id);
        return fail(std::string("the compositor ended the connection: protocol error ") + std::to_string(code) +
                    " on " + (iface ? iface->name : "an unknown object"));
    }
    // Falls back to errno where the display records no error of its own.
    return fail(std::string(what) + ": " + std::strerror(err ? err : errno));
}

Status Client::dispatch_until(const std::function<bool()>& done, Clock::time_point deadline) {
    for (;;) {
        if (done()) return {};
        // libwayland refuses to prepare a read while events are already queued; they are
        // dispatched first and `done` is checked again.
        if (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) return connection_error("lost the Wayland connection");
            continue;
        }
        short events = POLLIN;
        // The requests sent so far (a sync among them) must go out before waiting for their
        // answers; EAGAIN means only part of them went.
        if (wl_display_flush(display_) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display_);
                return connection_error("lost the Wayland connection");
            }
            events |= POLLOUT;  // the socket is full: wait until it drains as well
        }
        // Rounded up, so 0.4 ms left still polls for 1 ms instead of spinning; each poll lasts at
        // most 60 s, and a deadline already passed skips polling.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{wl_display_get_fd(display_), events, 0};
        const int ready = left > 0 ? ::poll(&p, 1, int(std::min<long long>(left, 60000))) : 0;
        // Every path that does not read must cancel the prepared read. A poll ended by its 60 s
        // cap rather than the deadline simply waits again.
        if (ready <= 0) {
            wl_display_cancel_read(display_);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return connection_error("cannot wait for the compositor");
            if (Clock::now() >= deadline) return fail("the compositor did not answer in time");
            continue;
        }
        // Only writable: the socket has drained, and the next turn flushes the rest.
        if (!(p.revents & POLLIN)) {
            wl_display_cancel_read(display_);
            if (p.revents & (POLLERR | POLLHUP)) return fail("lost the Wayland connection");
            continue;
        }
        // Reading completes the prepared read; dispatching runs the handlers, which may make
        // `done()` hold.
        if (wl_display_read_events(display_) < 0) return connection_error("lost the Wayland connection");
        if (wl_display_dispatch_pending(display_) < 0) return connection_error("lost the Wayland connection");
    }
}

Status Client::roundtrip(Clock::time_point deadline) {
    bool answered = false;
    // The capture-free lambda converts to the plain function pointer the C listener needs; the
    // callback frees itself once answered.
    static constexpr wl_callback_listener listener{
        [](void* data, wl_callback* cb, std::uint32_t) {
            *static_cast<bool*>(data) = true;
            wl_callback_destroy(cb);
        },
    };
    wl_callback* cb = wl_display_sync(display_);
    wl_callback_add_listener(cb, &listener, &answered);
    auto st = dispatch_until([&] { return answered; }, deadline);
    // On a failure the sync is still pending; destroying its proxy stops a late answer from
    // writing to `answered` after this frame has returned.
    if (!answered) wl_callback_destroy(cb);  // no event reaches a destroyed proxy
    return st;
}

std::vector<MonitorInfo> monitors_of(const std::vector<const Output*>& outputs) {
    std::vector<MonitorInfo> out;
    bool primary_found = false;
    for (const Output* o : outputs) {
        MonitorInfo m;
        m.id = o->global;
        m.name = o->name;
        m.x = o->x;
        m.y = o->y;
        m.width = o->width;
        m.height = o->height;
        const bool turned = (std::uint32_t(o->transform) & 1) != 0;
        const double device_width = turned ? o->mode_height : o->mode_width;
        // Device pixels per logical pixel: a 3840-wide mode laid out 2560 wide gives 1.5; where
        // either width is unknown, the whole-number scale, at least 1.
        m.scale = o->width > 0 && device_width > 0 ? device_width / o->width : std::max(1, o->scale);
        // The first output at the origin is primary; where none is there, the first listed takes
        // it.
        m.primary = o->x == 0 && o->y == 0 && !primary_found;
        primary_found |= m.primary;
        out.push_back(std::move(m));
    }
    if (!primary_found && !out.empty()) out.front().primary = true;
    return out;
}

}  // namespace bx::shell::wayland
