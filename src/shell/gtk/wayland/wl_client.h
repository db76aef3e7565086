// A private Wayland connection for one grab, made and used on the calling thread: the globals a grab
// needs and every output with its layout. Nothing here waits without a deadline, so a compositor that
// stops answering costs a plain failure instead of a hung capture thread.
// Does: wl_output (mode, scale, transform, name), xdg-output's logical layout where offered (else the
// layout is worked out from the output's position, mode, scale and transform), wl_shm, and whether the
// wlroots screen-copy manager is offered.
// Cannot: follow outputs that come or go after the connection is made (a grab makes a fresh one).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/gtk/wayland/shm_frame.h"
#include "shell/shell.h"

struct wl_display;
struct wl_registry;
struct zxdg_output_manager_v1;
struct wl_output;
struct wl_shm;
struct zxdg_output_v1;
struct zwlr_screencopy_manager_v1;

namespace bx::shell::wayland {

using Clock = std::chrono::steady_clock;

struct Output {
    std::uint32_t global = 0;  // the registry's name for it: the same for every client while it exists
    std::string name, description;
    std::int32_t x = 0, y = 0, width = 0, height = 0;  // logical pixels of the layout
    std::int32_t scale = 1;                            // wl_output's whole-number scale
    Transform transform = Transform::normal;
    std::int32_t mode_width = 0, mode_height = 0;  // the current mode, in device pixels, before the transform
    bool logical_known = false;                    // xdg-output told the layout
    wl_output* proxy = nullptr;
    zxdg_output_v1* xdg = nullptr;
};

// The layout as monitors: position and size in logical pixels, scale = device pixels per logical pixel
// (fractional where the compositor scales so), primary = the output at the layout's origin, else the
// first.
std::vector<MonitorInfo> monitors_of(const std::vector<const Output*>& outputs);

class Client {
public:
    // `display`: a name or path as WAYLAND_DISPLAY takes it; null for the session's own.
    static Result<std::unique_ptr<Client>> connect(const char* display, Clock::time_point deadline);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::vector<const Output*> outputs() const;
    wl_shm* shm() const { return shm_; }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
    std::uint32_t screencopy_version() const { return screencopy_version_; }

    // Reads and dispatches events until `done()` holds; fails at the deadline or when the connection
    // breaks (a protocol error names the interface).
    Status dispatch_until(const std::function<bool()>& done, Clock::time_point deadline);
    // Waits until the compositor has handled every request sent so far.
    Status roundtrip(Clock::time_point deadline);
    // Brings the outputs up to date on a connection kept open: outputs added or gone, their layout.
    Status refresh(Clock::time_point deadline);

    // Registry and output events; public for the C listeners only.
    struct Listeners;

private:
    Client() = default;
    Status connection_error(const char* what);
    // Asks xdg-output about every output that has not been asked yet.
    void watch_layout();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    zxdg_output_manager_v1* xdg_manager_ = nullptr;
    zwlr_screencopy_manager_v1* screencopy_ = nullptr;
    std::uint32_t screencopy_version_ = 0;
    std::vector<std::unique_ptr<Output>> outputs_;
};

}  // namespace bx::shell::wayland
