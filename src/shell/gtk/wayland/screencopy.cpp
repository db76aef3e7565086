/*
 * Captures every output at once through the wlr-screencopy protocol into shared memory and turns
 * each capture into a monitor shot. grab_screencopy makes one Frame per output and sets its
 * listener. The compositor first describes the buffer it wants (on_buffer, then on_buffer_done
 * from version 3). Frame::copy then makes a matching ShmBuffer and asks for the copy, and on_ready
 * or on_failed ends the frame. The caller's client dispatches until every frame has ended. Each
 * buffer's bytes then go through frame_to_rgba and are paired with the monitor at the same index.
 */
#include "shell/gtk/wayland/screencopy.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace bx::shell::wayland {

namespace {

// Refused before mapping: no output is larger than this (16384² pixels of 4 bytes).
constexpr std::uint64_t max_frame_bytes = 1ull << 30;

// A wl_shm buffer in a memory file of its own, unmapped and closed when destroyed.
class ShmBuffer {
public:
    ShmBuffer() = default;
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;
    // Each piece is freed only if create got that far: map_ stays null unless mmap succeeded, so a
    // buffer that create left half-made is destroyed without touching what was never made.
    ~ShmBuffer() {
        if (buffer_) wl_buffer_destroy(buffer_);
        if (map_) munmap(map_, size_);
        if (fd_ >= 0) close(fd_);
    }

    // The file is sized stride × height bytes; for example, stride 15360 × 2160 rows gives
    // 33,177,600 bytes. A wl_buffer is made over it at offset 0, and the mapping is kept so the
    // pixels can be read after the copy. Frame::copy caps the size at max_frame_bytes (2^30)
    // before calling this, so the int32 casts stay in range.
    Status create(wl_shm* shm, std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
        size_ = std::size_t(stride) * height;
        fd_ = memfd_create("brevix-screencopy", MFD_CLOEXEC);
        if (fd_ < 0 || ftruncate(fd_, off_t(size_)) != 0)
            return fail(std::string("cannot make a frame buffer: ") + std::strerror(errno));
        void* map = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        // On this failure fd_ is already open; the destructor closes it.
        if (map == MAP_FAILED) return fail(std::string("cannot map a frame buffer: ") + std::strerror(errno));
        map_ = static_cast<std::uint8_t*>(map);
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd_, std::int32_t(size_));
        buffer_ =
            wl_shm_pool_create_buffer(pool, 0, std::int32_t(width), std::int32_t(height), std::int32_t(stride), format);
        wl_shm_pool_destroy(pool);  // the buffer keeps the memory
        return {};
    }
    wl_buffer* buffer() const { return buffer_; }
    const std::uint8_t* data() const { return map_; }

private:
    int fd_ = -1;
    std::uint8_t* map_ = nullptr;
    std::size_t size_ = 0;
    wl_buffer* buffer_ = nullptr;
};

// One output's frame from the capture request to its pixels.
struct Frame {
    // A frame is describing until copy runs, copying after the copy request, and then ready or
    // failed. grab_screencopy waits for every frame to reach one of the last two.
    enum class State { describing, copying, ready, failed };

    const Output* output = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_frame_v1* proxy = nullptr;
    State state = State::describing;
    std::string error;
    // Set only by on_buffer; it stays false when the compositor describes no shared-memory buffer,
    // and copy then fails the frame.
    bool offered_shm = false;
    ShmFrame shape;
    ShmBuffer buffer;

    ~Frame() {
        if (proxy) zwlr_screencopy_frame_v1_destroy(proxy);
    }

    void failed(std::string text) {
        state = State::failed;
        error = std::move(text);
    }

    void copy() {
        // Only a describing frame goes on, so a frame that has already failed or already asked for
        // its copy is left as it is.
        if (state != State::describing) return;
        if (!offered_shm) return failed("the compositor offers no shared-memory frame");
        if (auto st = check_shm_format(shape.format); !st) return failed(st.error());
        // The row length is computed in 64 bits, so width × bytes cannot overflow. For example,
        // width 3840 of a 4-byte format needs a stride of at least 15360, and 16384 rows at stride
        // 65536 reach exactly the limit, which is still allowed.
        const std::uint64_t row = std::uint64_t(shape.width) * shm_bytes_per_pixel(shape.format);
        if (shape.width == 0 || shape.height == 0 || shape.stride < row ||
            std::uint64_t(shape.stride) * shape.height > max_frame_bytes)
            return failed("the compositor described an impossible frame");
        if (auto st = buffer.create(shm, shape.format, shape.width, shape.height, shape.stride); !st)
            return failed(st.error());
        // The compositor fills the buffer and answers with ready or failed.
        zwlr_screencopy_frame_v1_copy(proxy, buffer.buffer());
        state = State::copying;
    }

    static void on_buffer(void* data, zwlr_screencopy_frame_v1* proxy, std::uint32_t format, std::uint32_t width,
                          std::uint32_t height, std::uint32_t stride) {
        auto* f = static_cast<Frame*>(data);
        f->offered_shm = true;
        f->shape.format = format;
        f->shape.width = width;
        f->shape.height = height;
        f->shape.stride = stride;
        // Before version 3 nothing follows the one buffer description.
        if (zwlr_screencopy_frame_v1_get_version(proxy) < ZWLR_SCREENCOPY_FRAME_V1_BUFFER_DONE_SINCE_VERSION) f->copy();
    }
    static void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
        // Kept for frame_to_rgba, which reads the rows bottom-up when it is set.
        static_cast<Frame*>(data)->shape.y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
    static void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
        static_cast<Frame*>(data)->state = State::ready;
    }
    static void on_failed(void* data, zwlr_screencopy_frame_v1*) {
        static_cast<Frame*>(data)->failed("the compositor could not copy the output");
    }
    // Damage and dmabuf descriptions are ignored: the whole frame is copied into shared memory
    // only.
    static void on_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t) {}
    static void on_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void on_buffer_done(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->copy(); }

    static constexpr zwlr_screencopy_frame_v1_listener listener{on_buffer, on_flags,  on_ready,      on_failed,
                                                                on_damage, on_dmabuf, on_buffer_done};
};

}  // namespace

// Fails whole on a missing global, no outputs, a dispatch error, or the first frame that failed or
// could not be converted; the error names that output.
Result<std::vector<MonitorShot>> grab_screencopy(Client& client, Clock::time_point deadline) {
    if (!client.screencopy()) return fail("the compositor offers no screen copy");
    if (!client.shm()) return fail("the compositor offers no shared memory");
    const auto outputs = client.outputs();
    if (outputs.empty()) return fail("the compositor has no outputs");

    std::vector<std::unique_ptr<Frame>> frames;
    for (const Output* o : outputs) {
        auto f = std::make_unique<Frame>();
        f->output = o;
        f->shm = client.shm();
        f->shape.transform = o->transform;
        // The 0 asks for the output without the pointer drawn in.
        f->proxy = zwlr_screencopy_manager_v1_capture_output(client.screencopy(), 0, o->proxy);
        // The listener holds a raw Frame pointer; the unique_ptr keeps each Frame at one address
        // while the vector grows.
        zwlr_screencopy_frame_v1_add_listener(f->proxy, &Frame::listener, f.get());
        frames.push_back(std::move(f));
    }
    const auto settled = [&] {
        return std::all_of(frames.begin(), frames.end(), [](const auto& f) {
            return f->state == Frame::State::ready || f->state == Frame::State::failed;
        });
    };
    if (auto st = client.dispatch_until(settled, deadline); !st) return fail(st.error());

    // Frames were made in the order of outputs, and the loop below takes monitors[i] as the
    // monitor of frames[i].
    auto monitors = monitors_of(outputs);
    std::vector<MonitorShot> shots;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Frame& f = *frames[i];
        const std::string name = f.output->name.empty() ? "an output" : f.output->name;
        if (f.state == Frame::State::failed) return fail(name + ": " + f.error);
        // The pointer is into the frame's ShmBuffer, which lives until frames is destroyed on
        // return, after frame_to_rgba has made its image.
        f.shape.data = f.buffer.data();
        auto image = frame_to_rgba(f.shape);
        if (!image) return fail(name + ": " + image.error());
        MonitorShot shot{std::move(monitors[i]), std::move(*image)};
        // The frame tells the true scale, fractional ones included.
        if (shot.monitor.width > 0) shot.monitor.scale = shot.image.width / shot.monitor.width;
        shots.push_back(std::move(shot));
    }
    return shots;
}

}  // namespace bx::shell::wayland
