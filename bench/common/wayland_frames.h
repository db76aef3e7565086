// Frames of a wlroots compositor's first output (sway, Hyprland) read back through wlr-screencopy, each
// with the time the compositor composed it: what the user saw and when, without the cost of a screenshot
// tool's start in the figure. Link bench_wayland.
#pragma once

#include <sys/mman.h>
#include <wayland-client.h>

#include <poll.h>

#include <cstring>
#include <functional>

#include "common/bench_common.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace bench {

// A rectangle of one frame as the compositor showed it, and when.
struct Shot {
    Clock::time_point when;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::uint32_t> px;  // 0xRRGGBB

    // Copies the sub-rectangle (rx, ry, rw, rh), given in the same coordinates as x and y, row by
    // row. A request not wholly inside the shot gives an empty vector. Example: a shot at (10, 20)
    // with w = 4, and read(11, 21, 2, 1) returns px[(21 - 20) * 4 + 1] and px[6].
    std::vector<std::uint32_t> read(int rx, int ry, int rw, int rh) const {
        std::vector<std::uint32_t> out;
        if (rx < x || ry < y || rx + rw > x + w || ry + rh > y + h) return out;
        for (int j = ry; j < ry + rh; ++j)
            for (int i = rx; i < rx + rw; ++i) out.push_back(px[std::size_t((j - y) * w + (i - x))]);
        return out;
    }
};

// Takes rectangles of the first output, each from the next frame the compositor composes.
class Frames {
public:
    // Connects to the session's compositor (WAYLAND_DISPLAY) and its first output.
    Frames() {
        display_ = wl_display_connect(nullptr);
        if (!display_) die("no Wayland compositor");
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registry_listener, this);
        wl_display_roundtrip(display_);  // the globals
        if (!manager_ || !shm_ || !output_) die("the compositor offers no screen copy");
        // The output was bound while the first roundtrip's events were handled, so its mode events
        // can only arrive after a second roundtrip.
        wl_display_roundtrip(display_);  // the output's mode
        if (width <= 0 || height <= 0) die("the output told no mode");
    }
    Frames(const Frames&) = delete;
    Frames& operator=(const Frames&) = delete;

    int width = 0, height = 0;

    Shot take(int x, int y, int w, int h) {
        State st;
        // The 0 leaves the cursor out of the copied frame.
        auto* frame = zwlr_screencopy_manager_v1_capture_output_region(manager_, 0, output_, x, y, w, h);
        zwlr_screencopy_frame_v1_add_listener(frame, &listener, &st);
        // The buffer is described once buffer_done arrives, or, for frame versions before it
        // existed, once the buffer event does (see on_buffer).
        dispatch_until([&] { return st.described; });
        // The copy loop below reads each pixel as one 32-bit word and masks off the top byte, so
        // only these two layouts are read correctly.
        if (st.format != WL_SHM_FORMAT_XRGB8888 && st.format != WL_SHM_FORMAT_ARGB8888)
            die("an unexpected frame format");
        // The shared memory only grows. Example: a 1920×1080 frame with stride 7680 needs
        // 8,294,400 bytes, and a smaller frame afterwards reuses that mapping.
        const std::size_t size = std::size_t(st.stride) * st.height;
        if (size > map_size_) allocate(size);
        // The pool spans the whole mapping and is destroyed right after the buffer is made. The
        // buffer keeps using the memory by itself.
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd_, std::int32_t(map_size_));
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, std::int32_t(st.width), std::int32_t(st.height),
                                                      std::int32_t(st.stride), st.format);
        wl_shm_pool_destroy(pool);
        zwlr_screencopy_frame_v1_copy(frame, buffer);
        // Ends on the ready event or the failed event.
        dispatch_until([&] { return st.done; });
        if (st.failed) die("the compositor could not copy the frame");
        // The shot takes the frame's size as the compositor described it, not the w and h asked
        // for.
        Shot shot{st.when, x, y, int(st.width), int(st.height), {}};
        shot.px.reserve(std::size_t(st.width) * st.height);
        for (std::uint32_t j = 0; j < st.height; ++j) {
            // With y_invert the rows come bottom-up. Example: for height 3, row 0 of the shot is
            // read from memory row 2.
            const std::uint32_t row = st.y_invert ? st.height - 1 - j : j;
            const auto* p = reinterpret_cast<const std::uint32_t*>(map_ + std::size_t(row) * st.stride);
            // Each row starts at a stride offset, so padding past width * 4 bytes is skipped.
            for (std::uint32_t i = 0; i < st.width; ++i) shot.px.push_back(p[i] & 0xffffff);
        }
        wl_buffer_destroy(buffer);
        // Destroying the frame before returning matters, because its listener points at st on this
        // stack.
        zwlr_screencopy_frame_v1_destroy(frame);
        return shot;
    }

    // The Wayland objects are destroyed before the display is disconnected, since their proxies
    // belong to it.
    ~Frames() {
        if (map_) munmap(map_, map_size_);
        if (fd_ >= 0) close(fd_);
        if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
        if (output_) wl_output_destroy(output_);
        if (shm_) wl_shm_destroy(shm_);
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
    }

private:
    // Per-shot state filled by the frame listener callbacks. described gates the buffer setup and
    // done gates reading the pixels.
    struct State {
        std::uint32_t format = 0, width = 0, height = 0, stride = 0;
        bool described = false, y_invert = false, done = false, failed = false;
        Clock::time_point when;
    };

    // Reads and dispatches events until `done()`; a compositor silent for ten seconds ends the run.
    void dispatch_until(const std::function<bool()>& done) {
        // Events already queued are dispatched first. wl_display_prepare_read fails while the
        // queue is not empty, and the loop then dispatches again.
        const auto t0 = Clock::now();
        while (!done()) {
            if (wl_display_dispatch_pending(display_) < 0) die("the compositor went away");
            if (done()) break;
            if (ms_since(t0) > 10000) die("the compositor did not answer a screen copy");
            // Sends any requests still buffered, such as the capture or the copy, before waiting
            // for answers.
            wl_display_flush(display_);
            if (wl_display_prepare_read(display_) != 0) continue;
            pollfd p{wl_display_get_fd(display_), POLLIN, 0};
            // A one-second poll makes the ten-second limit get checked at least once a second.
            if (poll(&p, 1, 1000) > 0) wl_display_read_events(display_);
            else wl_display_cancel_read(display_);
        }
    }

    // Binds wl_shm, the screencopy manager at no more than version 3 (the last one the frame
    // listener covers), and only the first wl_output announced.
    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto* f = static_cast<Frames*>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0) {
            f->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
            f->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, std::min(version, 3u)));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0 && !f->output_) {
            f->output_ = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
            wl_output_add_listener(f->output_, &output_listener, f);
        }
    }
    // Removed globals are ignored.
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

    static void on_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                            const char*, const char*, std::int32_t) {}
    static void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h, std::int32_t) {
        auto* f = static_cast<Frames*>(data);
        // Only the current mode sets width and height. Other listed modes are skipped.
        if (flags & WL_OUTPUT_MODE_CURRENT) {
            f->width = w;
            f->height = h;
        }
    }
    // Only geometry and mode come at version 1.
    static constexpr wl_output_listener output_listener{on_geometry, on_mode, nullptr, nullptr, nullptr, nullptr};

    // Creates the memfd once, then resizes it and maps it again. The old mapping goes first so
    // that a single mapping of map_size_ bytes exists.
    void allocate(std::size_t size) {
        if (map_) munmap(map_, map_size_);
        if (fd_ < 0) fd_ = memfd_create("bench-frames", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, off_t(size)) != 0) die("no memory for frames");
        void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (m == MAP_FAILED) die("no memory for frames");
        map_ = static_cast<std::uint8_t*>(m);
        map_size_ = size;
    }

    // May arrive more than once before the buffer is fully described. Each arrival replaces the
    // format, size and stride and clears done, failed and when, but keeps y_invert.
    static void on_buffer(void* data, zwlr_screencopy_frame_v1* proxy, std::uint32_t format, std::uint32_t w,
                          std::uint32_t h, std::uint32_t stride) {
        auto* st = static_cast<State*>(data);
        *st = State{format, w, h, stride, false, st->y_invert, false, false, {}};
        // Older frame versions send no buffer_done, so for them this event alone completes the
        // description.
        if (zwlr_screencopy_frame_v1_get_version(proxy) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION)
            st->described = true;
    }
    static void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        static_cast<State*>(data)->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
    // The frame's time is the compositor's, on the monotonic clock, as steady_clock is.
    static void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t sec_hi, std::uint32_t sec_lo,
                         std::uint32_t nsec) {
        auto* st = static_cast<State*>(data);
        // The seconds come split into two 32-bit halves. Example: sec_hi = 1 and sec_lo = 5 give
        // 4294967301 s.
        const std::uint64_t sec = std::uint64_t(sec_hi) << 32 | sec_lo;
        st->when = Clock::time_point(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec));
        st->done = true;
    }
    static void on_failed(void* data, zwlr_screencopy_frame_v1*) {
        auto* st = static_cast<State*>(data);
        // Setting described as well lets either wait in take end.
        st->described = st->done = st->failed = true;
    }
    static void on_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {}
    static void on_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) { static_cast<State*>(data)->described = true; }
    // The order must follow the protocol's event order, because the listener is a table of
    // function pointers in that order.
    static constexpr zwlr_screencopy_frame_v1_listener listener{on_buffer, on_flags,  on_ready,      on_failed,
                                                                on_damage, on_dmabuf, on_buffer_done};

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_output* output_ = nullptr;
    zwlr_screencopy_manager_v1* manager_ = nullptr;
    // -1 until allocate creates the memfd. It is shared with the compositor through each pool.
    int fd_ = -1;
    std::uint8_t* map_ = nullptr;
    std::size_t map_size_ = 0;
};

}  // namespace bench
