#include "wayland_client.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace bx::wayland {

namespace {

template <class T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
        std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

const wl_output_listener output_listener = {
    .geometry = [](void*, wl_output*, int, int, int, int, int, const char*, const char*, int) {},
    .mode =
        [](void* data, wl_output*, std::uint32_t flags, int w, int h, int) {
            if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
            auto* o = static_cast<Output*>(data);
            o->mode_w = w;
            o->mode_h = h;
        },
    .done = [](void*, wl_output*) {},
    .scale = [](void* data, wl_output*, int scale) { static_cast<Output*>(data)->scale = scale; },
    .name = [](void*, wl_output*, const char*) {},
    .description = [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener xdg_output_listener = {
    .logical_position =
        [](void* data, zxdg_output_v1*, int x, int y) {
            auto* o = static_cast<Output*>(data);
            o->logical.x = x;
            o->logical.y = y;
        },
    .logical_size =
        [](void* data, zxdg_output_v1*, int w, int h) {
            auto* o = static_cast<Output*>(data);
            o->logical.w = w;
            o->logical.h = h;
        },
    .done = [](void*, zxdg_output_v1*) {},
    .name = [](void* data, zxdg_output_v1*, const char* name) { static_cast<Output*>(data)->name = name; },
    .description = [](void*, zxdg_output_v1*, const char*) {},
};

}  // namespace

void Client::global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
    auto* c = static_cast<Client*>(data);
    const std::string_view i = interface;
    if (i == wl_compositor_interface.name) {
        c->compositor = bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
    } else if (i == wl_shm_interface.name) {
        c->shm = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
    } else if (i == xdg_wm_base_interface.name) {
        c->wm_base = bind<xdg_wm_base>(registry, name, &xdg_wm_base_interface, version, 2);
    } else if (i == wl_seat_interface.name && !c->seat) {
        c->seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, 5);
        c->seat_global_ = name;
        c->seat_version_ = version;
    } else if (i == zxdg_output_manager_v1_interface.name) {
        c->output_manager = bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface, version, 3);
    } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
        c->pointer_manager = bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
    } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
        c->keyboard_manager = bind<zwp_virtual_keyboard_manager_v1>(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, version, 1);
    } else if (i == org_kde_kwin_fake_input_interface.name) {
        c->fake_input = bind<org_kde_kwin_fake_input>(registry, name, &org_kde_kwin_fake_input_interface, version, 4);
    } else if (i == wl_output_interface.name) {
        auto o = std::make_unique<Output>();
        o->output = bind<wl_output>(registry, name, &wl_output_interface, version, 4);
        wl_output_add_listener(o->output, &output_listener, o.get());
        c->outputs.push_back(std::move(o));
    }
}

bool Client::connect() {
    display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland compositor at WAYLAND_DISPLAY\n");
        return false;
    }
    registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {.global = &Client::global, .global_remove = &Client::global_remove};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display);
    if (!output_manager) {
        std::fprintf(stderr, "the compositor offers no xdg-output\n");
        return false;
    }
    for (auto& o : outputs) {
        o->xdg = zxdg_output_manager_v1_get_xdg_output(output_manager, o->output);
        zxdg_output_v1_add_listener(o->xdg, &xdg_output_listener, o.get());
    }
    wl_display_roundtrip(display);
    return true;
}

Client::~Client() {
    if (!display) return;
    // Disconnecting frees no proxy: each is destroyed here, client side only, as the connection ends.
    auto destroy = [](auto* proxy) {
        if (proxy) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
    };
    for (auto& o : outputs) {
        destroy(o->xdg);
        destroy(o->output);
    }
    destroy(compositor);
    destroy(shm);
    destroy(wm_base);
    destroy(seat);
    destroy(output_manager);
    destroy(pointer_manager);
    destroy(keyboard_manager);
    destroy(fake_input);
    destroy(registry);
    wl_display_disconnect(display);
}

wl_seat* Client::bind_seat() const {
    return seat ? bind<wl_seat>(registry, seat_global_, &wl_seat_interface, seat_version_, 5) : nullptr;
}

Rect Client::layout_box() const {
    if (outputs.empty()) return {};
    int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN;
    for (const auto& o : outputs) {
        x0 = std::min(x0, o->logical.x);
        y0 = std::min(y0, o->logical.y);
        x1 = std::max(x1, o->logical.x + o->logical.w);
        y1 = std::max(y1, o->logical.y + o->logical.h);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

const Output* Client::output_at(double x, double y) const {
    for (const auto& o : outputs)
        if (o->logical.contains(x, y)) return o.get();
    return nullptr;
}

std::uint32_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint32_t(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

}  // namespace bx::wayland
