// The Wayland connection the test fixture and the test tool share: the globals they bind and every output
// with its name, place in the layout (logical coordinates, from xdg-output), mode and scale.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace bx::wayland {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(double px, double py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::string name;
    Rect logical;                // where it is in the layout
    int mode_w = 0, mode_h = 0;  // its current mode in physical pixels
    int scale = 1;
};

// Binds what the compositor offers of: wl_compositor, wl_shm, xdg_wm_base, the first wl_seat, xdg-output,
// the wlroots virtual pointer and virtual keyboard, and KWin's fake input. A global the compositor lacks
// stays null.
class Client {
public:
    Client() = default;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // Connects to $WAYLAND_DISPLAY and waits until every output has told its name, place and mode.
    // False (with the reason on standard error) when there is no compositor or it lacks xdg-output.
    bool connect();

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
    wl_seat* seat = nullptr;
    zxdg_output_manager_v1* output_manager = nullptr;
    zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
    org_kde_kwin_fake_input* fake_input = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;

    // A seat object of its own for a listener: the one bound here has already had its capabilities,
    // which are told once on binding.
    wl_seat* bind_seat() const;

    // The smallest rectangle holding every output, in logical coordinates.
    Rect layout_box() const;
    // The output holding the layout point, or null.
    const Output* output_at(double x, double y) const;

private:
    std::uint32_t seat_global_ = 0, seat_version_ = 0;

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void global_remove(void*, wl_registry*, std::uint32_t) {}
};

// Milliseconds of the monotonic clock, for the time stamps input events carry.
std::uint32_t now_ms();

}  // namespace bx::wayland
