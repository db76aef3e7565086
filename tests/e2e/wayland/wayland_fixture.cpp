// A native Wayland client with known pixels, for the tests under Wayland compositors.
//   wayland_fixture window [OUTPUT...]
//       A fullscreen window on each named output (every output by default) showing the test pattern: the
//       buffer pixel (bx, by) of the window on an output whose layout position is (ox, oy) has the colour
//       pattern(ox + bx, oy + by), so at scale 1 the screen shows pattern(x, y) at every layout point.
//       Prints "ready NAME X Y W H SCALE" for each window once the compositor has taken its first frame
//       (X Y W H: the output's place in the layout; SCALE: the buffer scale drawn at): it may reach the
//       screen a little later (sway answers the frame callback first, and sends no presentation feedback
//       from a headless output), so a test waits for the pattern in a screenshot. Then one line per
//       input event it receives: "focus NAME", "motion X Y" (layout coordinates), "button left|right|middle
//       down|up", "key KEYSYM down|up". Ends when its standard input closes.
//   wayland_fixture check PNG PX PY OX OY W H
//       Exit 0 when the W×H pixels of PNG ("-": standard input) from (PX, PY) equal pattern(OX + i, OY + j);
//       else says where not.
#include <linux/input-event-codes.h>
#include <png.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../test_pattern.h"
#include "wayland_client.h"

namespace {

using bx::testing::pattern;
using bx::wayland::Client;
using bx::wayland::Output;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Fixture;

struct Window {
    Fixture* fixture = nullptr;
    const Output* output = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    int width = 0, height = 0;              // the configured size, in surface coordinates
    int drawn_width = 0, drawn_height = 0;  // the size of the buffer attached last
    bool shown = false;
};

class Fixture {
public:
    explicit Fixture(Client& client) : c_(client) {}

    bool open(const std::vector<std::string>& names);
    int run();

    // Shows the window's buffer again, asking to hear when it is on screen.
    void present(Window& w);
    // Says the window is on screen, once.
    void shown(Window& w);

private:
    void draw(Window& w);
    Window* window_of(wl_surface* s) {
        for (auto& w : windows_)
            if (w.surface == s) return &w;
        return nullptr;
    }
    // A surface point as a layout point: the output's place plus the point scaled from the surface's size
    // to the output's layout size (they differ where a compositor lays outputs out in physical pixels).
    std::pair<double, double> to_layout(const Window& w, double sx, double sy) const {
        const auto& r = w.output->logical;
        return {r.x + sx * r.w / std::max(w.width, 1), r.y + sy * r.h / std::max(w.height, 1)};
    }

    static const xdg_wm_base_listener wm_base_listener;
    static const xdg_surface_listener surface_listener;
    static const xdg_toplevel_listener toplevel_listener;
    static const wl_callback_listener frame_listener;
    static const wl_seat_listener seat_listener;
    static const wl_pointer_listener pointer_listener;
    static const wl_keyboard_listener keyboard_listener;

    Client& c_;
    std::vector<Window> windows_;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    Window* pointer_window_ = nullptr;
    xkb_context* xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap_ = nullptr;
    xkb_state* xkb_state_ = nullptr;
};

const xdg_wm_base_listener Fixture::wm_base_listener = {
    .ping = [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const xdg_surface_listener Fixture::surface_listener = {
    .configure =
        [](void* data, xdg_surface* xdg, std::uint32_t serial) {
            auto* f = static_cast<Fixture*>(data);
            xdg_surface_ack_configure(xdg, serial);
            for (auto& w : f->windows_)
                if (w.xdg == xdg) f->draw(w);
        },
};

const xdg_toplevel_listener Fixture::toplevel_listener = {
    .configure =
        [](void* data, xdg_toplevel* toplevel, int width, int height, wl_array*) {
            auto* f = static_cast<Fixture*>(data);
            for (auto& w : f->windows_) {
                if (w.toplevel != toplevel) continue;
                w.width = width > 0 ? width : w.output->mode_w / w.output->scale;
                w.height = height > 0 ? height : w.output->mode_h / w.output->scale;
            }
        },
    .close = [](void*, xdg_toplevel*) {},
    .configure_bounds = [](void*, xdg_toplevel*, int, int) {},
    .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
};

void Fixture::shown(Window& w) {
    if (w.shown) return;
    w.shown = true;
    const auto& r = w.output->logical;
    say("ready " + w.output->name + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " + std::to_string(r.w) +
        " " + std::to_string(r.h) + " " + std::to_string(w.output->scale));
}

const wl_callback_listener Fixture::frame_listener = {
    .done =
        [](void* data, wl_callback* cb, std::uint32_t) {
            wl_callback_destroy(cb);
            auto* w = static_cast<Window*>(data);
            w->fixture->shown(*w);
        },
};

const wl_seat_listener Fixture::seat_listener = {
    .capabilities =
        [](void* data, wl_seat* seat, std::uint32_t caps) {
            auto* f = static_cast<Fixture*>(data);
            // Virtual devices come and go; a capability that returns needs its object again.
            if ((caps & WL_SEAT_CAPABILITY_POINTER) && !f->pointer_) {
                f->pointer_ = wl_seat_get_pointer(seat);
                wl_pointer_add_listener(f->pointer_, &pointer_listener, f);
            } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && f->pointer_) {
                wl_pointer_release(f->pointer_);
                f->pointer_ = nullptr;
                f->pointer_window_ = nullptr;
            }
            if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !f->keyboard_) {
                f->keyboard_ = wl_seat_get_keyboard(seat);
                wl_keyboard_add_listener(f->keyboard_, &keyboard_listener, f);
            } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && f->keyboard_) {
                wl_keyboard_release(f->keyboard_);
                f->keyboard_ = nullptr;
            }
        },
    .name = [](void*, wl_seat*, const char*) {},
};

std::string format_point(std::pair<double, double> p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %.1f", p.first, p.second);
    return buf;
}

const wl_pointer_listener Fixture::pointer_listener = {
    .enter =
        [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy) {
            auto* f = static_cast<Fixture*>(data);
            // No cursor over the pattern: the reference screenshots must show the pattern alone.
            wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
            f->pointer_window_ = f->window_of(surface);
            if (f->pointer_window_)
                say("motion " +
                    format_point(f->to_layout(*f->pointer_window_, wl_fixed_to_double(sx), wl_fixed_to_double(sy))));
        },
    .leave = [](void* data, wl_pointer*, std::uint32_t,
                wl_surface*) { static_cast<Fixture*>(data)->pointer_window_ = nullptr; },
    .motion =
        [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t sx, wl_fixed_t sy) {
            auto* f = static_cast<Fixture*>(data);
            if (f->pointer_window_)
                say("motion " +
                    format_point(f->to_layout(*f->pointer_window_, wl_fixed_to_double(sx), wl_fixed_to_double(sy))));
        },
    .button =
        [](void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
            const char* name = button == BTN_LEFT ? "left" : button == BTN_RIGHT ? "right" : "middle";
            say(std::string("button ") + name + (state == WL_POINTER_BUTTON_STATE_PRESSED ? " down" : " up"));
        },
    .axis = [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    .axis_discrete = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener Fixture::keyboard_listener = {
    .keymap =
        [](void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
            auto* f = static_cast<Fixture*>(data);
            if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
                void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
                if (map != MAP_FAILED) {
                    xkb_state_unref(f->xkb_state_);
                    xkb_keymap_unref(f->keymap_);
                    f->keymap_ = xkb_keymap_new_from_string(f->xkb_, static_cast<const char*>(map),
                                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                    f->xkb_state_ = f->keymap_ ? xkb_state_new(f->keymap_) : nullptr;
                    munmap(map, size);
                }
            }
            close(fd);
        },
    .enter =
        [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array*) {
            if (auto* w = static_cast<Fixture*>(data)->window_of(surface)) say("focus " + w->output->name);
        },
    .leave = [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    .key =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
            auto* f = static_cast<Fixture*>(data);
            char name[64] = "unknown";
            if (f->xkb_state_)
                xkb_keysym_get_name(xkb_state_key_get_one_sym(f->xkb_state_, key + 8), name, sizeof name);
            say(std::string("key ") + name + (state == WL_KEYBOARD_KEY_STATE_PRESSED ? " down" : " up"));
        },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
            auto* f = static_cast<Fixture*>(data);
            if (f->xkb_state_) xkb_state_update_mask(f->xkb_state_, depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// A shared-memory buffer of the pattern at the window's size and its output's scale.
void Fixture::draw(Window& w) {
    const int scale = w.output->scale;
    const int bw = w.width * scale, bh = w.height * scale;
    if (bw == w.drawn_width && bh == w.drawn_height && w.buffer) {
        wl_surface_commit(w.surface);
        return;
    }
    const int stride = bw * 4;
    const std::size_t size = std::size_t(stride) * std::size_t(bh);
    const int fd = memfd_create("bx-fixture", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size)) != 0) std::abort();
    auto* px = static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (px == MAP_FAILED) std::abort();
    const int ox = w.output->logical.x, oy = w.output->logical.y;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x) px[std::size_t(y) * std::size_t(bw) + std::size_t(x)] = pattern(ox + x, oy + y);
    munmap(px, size);
    wl_shm_pool* pool = wl_shm_create_pool(c_.shm, fd, int(size));
    if (w.buffer) wl_buffer_destroy(w.buffer);
    w.buffer = wl_shm_pool_create_buffer(pool, 0, bw, bh, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    w.drawn_width = bw;
    w.drawn_height = bh;
    wl_surface_set_buffer_scale(w.surface, scale);
    present(w);
}

void Fixture::present(Window& w) {
    wl_surface_attach(w.surface, w.buffer, 0, 0);
    wl_surface_damage(w.surface, 0, 0, w.width, w.height);
    wl_callback_add_listener(wl_surface_frame(w.surface), &frame_listener, &w);
    wl_surface_commit(w.surface);
}

bool Fixture::open(const std::vector<std::string>& names) {
    if (!c_.compositor || !c_.shm || !c_.wm_base) {
        std::fprintf(stderr, "the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return false;
    }
    xdg_wm_base_add_listener(c_.wm_base, &wm_base_listener, this);
    if (wl_seat* seat = c_.bind_seat()) wl_seat_add_listener(seat, &seat_listener, this);
    for (const auto& o : c_.outputs)
        if (names.empty() || std::find(names.begin(), names.end(), o->name) != names.end())
            windows_.push_back(Window{.fixture = this, .output = o.get()});
    if (windows_.size() != (names.empty() ? c_.outputs.size() : names.size())) {
        std::fprintf(stderr, "no such output among the compositor's\n");
        return false;
    }
    for (auto& w : windows_) {
        w.surface = wl_compositor_create_surface(c_.compositor);
        w.xdg = xdg_wm_base_get_xdg_surface(c_.wm_base, w.surface);
        xdg_surface_add_listener(w.xdg, &surface_listener, this);
        w.toplevel = xdg_surface_get_toplevel(w.xdg);
        xdg_toplevel_add_listener(w.toplevel, &toplevel_listener, this);
        xdg_toplevel_set_title(w.toplevel, ("bx-fixture " + w.output->name).c_str());
        xdg_toplevel_set_app_id(w.toplevel, "bx-fixture");
        xdg_toplevel_set_fullscreen(w.toplevel, w.output->output);
        wl_surface_commit(w.surface);
    }
    return true;
}

int Fixture::run() {
    for (;;) {
        while (wl_display_prepare_read(c_.display) != 0) wl_display_dispatch_pending(c_.display);
        wl_display_flush(c_.display);
        pollfd fds[2] = {{wl_display_get_fd(c_.display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(c_.display);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(c_.display) != 0) return 1;
        } else {
            wl_display_cancel_read(c_.display);
        }
        if (fds[0].revents & (POLLERR | POLLHUP)) return 1;
        wl_display_dispatch_pending(c_.display);
        if (fds[1].revents) {
            char buf[256];
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0) return 0;
        }
    }
}

int check(const char* file, int px, int py, int ox, int oy, int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const bool from_stdin = std::string_view(file) == "-";
    if (!(from_stdin ? png_image_begin_read_from_stdio(&image, stdin) : png_image_begin_read_from_file(&image, file))) {
        std::fprintf(stderr, "cannot read %s: %s\n", file, image.message);
        return 2;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot decode %s: %s\n", file, image.message);
        return 2;
    }
    const int iw = int(image.width), ih = int(image.height);
    if (px < 0 || py < 0 || px + w > iw || py + h > ih) {
        std::fprintf(stderr, "%s is %dx%d: no %dx%d region at %d,%d\n", file, iw, ih, w, h, px, py);
        return 1;
    }
    long wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &rgb[(std::size_t(py + y) * std::size_t(iw) + std::size_t(px + x)) * 3];
            const std::uint32_t got = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            const std::uint32_t want = pattern(ox + x, oy + y);
            if (got != want && wrong++ == 0)
                std::fprintf(stderr, "pixel %d,%d: %06x, want %06x\n", px + x, py + y, got, want);
        }
    if (wrong) std::fprintf(stderr, "%ld of %ld pixels differ\n", wrong, long(w) * h);
    return wrong ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "window") {
        Client client;
        if (!client.connect()) return 2;
        Fixture fixture(client);
        if (!fixture.open(std::vector<std::string>(argv + 2, argv + argc))) return 2;
        return fixture.run();
    }
    if (cmd == "check" && argc == 9) {
        auto num = [&](int i) { return std::atoi(argv[i]); };
        return check(argv[2], num(3), num(4), num(5), num(6), num(7), num(8));
    }
    std::fprintf(stderr, "usage: wayland_fixture window [OUTPUT...] | check PNG PX PY OX OY W H\n");
    return 2;
}
