#include "shell/gtk/wayland/scene_surface_wayland.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>

namespace bx::shell::wayland {

namespace {

// What the subsurfaces need of the compositor, bound once on GDK's connection. Their events go to a queue
// of their own, which GDK reads into but never dispatches: buffer releases are taken when a paint needs a
// buffer, never from inside GDK's own dispatching.
struct Globals {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_compositor* compositor = nullptr;  // a wrapper of GDK's, on the queue
    wl_subcompositor* subcompositor = nullptr;
    wl_shm* shm = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_subcompositor_interface.name) == 0)
        g->subcompositor =
            static_cast<wl_subcompositor*>(wl_registry_bind(registry, name, &wl_subcompositor_interface, 1));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        g->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

// Null where GDK's display is not Wayland or the compositor lacks subsurfaces or shared memory.
const Globals* globals() {
    static const Globals* made = []() -> const Globals* {
        GdkDisplay* gdk = gdk_display_get_default();
        if (!gdk || !GDK_IS_WAYLAND_DISPLAY(gdk)) return nullptr;
        auto* g = new Globals;
        g->display = gdk_wayland_display_get_wl_display(gdk);
        g->queue = wl_display_create_queue(g->display);
        auto* display = static_cast<wl_display*>(wl_proxy_create_wrapper(g->display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(display), g->queue);
        wl_registry* registry = wl_display_get_registry(display);
        wl_proxy_wrapper_destroy(display);
        wl_registry_add_listener(registry, &registry_listener, g);
        const bool answered = wl_display_roundtrip_queue(g->display, g->queue) >= 0;
        wl_registry_destroy(registry);
        if (!answered || !g->subcompositor || !g->shm) return nullptr;  // kept: a bound object may be in use
        g->compositor =
            static_cast<wl_compositor*>(wl_proxy_create_wrapper(gdk_wayland_display_get_wl_compositor(gdk)));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(g->compositor), g->queue);
        return g;
    }();
    return made;
}

}  // namespace

struct SceneSurface::Buffer {
    wl_buffer* proxy = nullptr;
    cairo_surface_t* image = nullptr;
    void* data = MAP_FAILED;
    std::size_t size = 0;
    bool busy = false;                // the compositor holds it
    cairo_region_t* stale = nullptr;  // where it differs from what was last shown

    ~Buffer() {
        if (proxy) wl_buffer_destroy(proxy);
        if (image) cairo_surface_destroy(image);
        if (data != MAP_FAILED) munmap(data, size);
        if (stale) cairo_region_destroy(stale);
    }

    static void on_release(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static constexpr wl_buffer_listener listener{on_release};

    // A buffer of w × h logical pixels at `scale`, all of it stale; null when memory runs out.
    static std::unique_ptr<Buffer> make(const Globals& g, int w, int h, int scale) {
        const int pw = w * scale, ph = h * scale;
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pw);
        auto b = std::make_unique<Buffer>();
        b->size = std::size_t(stride) * std::size_t(ph);
        const int fd = memfd_create("brevix-overlay", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (ftruncate(fd, off_t(b->size)) == 0)
            b->data = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (b->data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, std::int32_t(b->size));
        // ARGB8888 is cairo's ARGB32 on a little-endian machine: premultiplied, in native words.
        b->proxy = wl_shm_pool_create_buffer(pool, 0, pw, ph, stride, WL_SHM_FORMAT_ARGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        wl_buffer_add_listener(b->proxy, &listener, b.get());
        b->image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(b->data), CAIRO_FORMAT_ARGB32, pw,
                                                       ph, stride);
        cairo_surface_set_device_scale(b->image, scale, scale);
        const cairo_rectangle_int_t all{0, 0, w, h};
        b->stale = cairo_region_create_rectangle(&all);
        return b;
    }
};

SceneSurface::SceneSurface(GtkWidget* window) : window_(window) {}

SceneSurface::~SceneSurface() { release(); }

// A subsurface over the window's current Wayland surface (GDK makes a new one for each mapping).
bool SceneSurface::attach_to_window() {
    const Globals* g = globals();
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!g || !gdk || !gtk_widget_get_mapped(window_)) return false;
    // The picture is the window's allocation; a surface with client-side margins is larger.
    const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    if (w != gtk_widget_get_allocated_width(window_) || h != gtk_widget_get_allocated_height(window_)) return false;
    wl_surface* parent = gdk_wayland_window_get_wl_surface(gdk);
    if (!parent) return false;
    if (parent != parent_) {
        release();
        surface_ = wl_compositor_create_surface(g->compositor);
        subsurface_ = wl_subcompositor_get_subsurface(g->subcompositor, surface_, parent);
        wl_subsurface_set_desync(subsurface_);
        wl_region* none = wl_compositor_create_region(g->compositor);
        wl_surface_set_input_region(surface_, none);
        wl_region_destroy(none);
        parent_ = parent;
    }
    const int scale = gdk_window_get_scale_factor(gdk);
    if (w != width_ || h != height_ || scale != scale_) {
        withdraw();
        buffers_.clear();
        width_ = w;
        height_ = h;
        scale_ = scale;
    }
    return true;
}

// A buffer the compositor has released: one of two, a third only while both are held.
SceneSurface::Buffer* SceneSurface::free_buffer() {
    const Globals& g = *globals();
    for (int attempt = 0; attempt < 2; ++attempt) {
        wl_display_dispatch_queue_pending(g.display, g.queue);
        for (auto& b : buffers_)
            if (!b->busy) return b.get();
        if (buffers_.size() < 2 || (attempt > 0 && buffers_.size() < 3)) {
            auto b = Buffer::make(g, width_, height_, scale_);
            if (!b) return nullptr;
            buffers_.push_back(std::move(b));
            return buffers_.back().get();
        }
        // A release on its way: the compositor has handled every commit once this returns.
        if (wl_display_roundtrip_queue(g.display, g.queue) < 0) return nullptr;
    }
    return nullptr;
}

bool SceneSurface::paint(const cairo_region_t* area, const ScenePainter& painter) {
    if (!attach_to_window()) return false;
    Buffer* b = free_buffer();
    if (!b) return false;

    cairo_region_t* changed = cairo_region_copy(area);
    const cairo_rectangle_int_t all{0, 0, width_, height_};
    cairo_region_intersect_rectangle(changed, &all);
    // What this buffer missed while the other was on screen is painted too.
    cairo_region_t* region = cairo_region_copy(b->stale);
    cairo_region_union(region, changed);
    cairo_t* cr = cairo_create(b->image);
    gdk_cairo_region(cr, region);
    cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    painter(cr);
    cairo_destroy(cr);
    cairo_surface_flush(b->image);
    cairo_region_destroy(region);
    cairo_region_subtract(b->stale, b->stale);
    for (auto& other : buffers_)
        if (other.get() != b) cairo_region_union(other->stale, changed);

    wl_surface_attach(surface_, b->proxy, 0, 0);
    wl_surface_set_buffer_scale(surface_, scale_);
    // Only what changed on screen, once the surface shows: the rest of the buffer shows what the last one did.
    if (shown_) {
        for (int i = 0, n = cairo_region_num_rectangles(changed); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(changed, i, &r);
            wl_surface_damage(surface_, r.x, r.y, r.width, r.height);
        }
    } else {
        wl_surface_damage(surface_, 0, 0, width_, height_);
    }
    wl_surface_commit(surface_);
    b->busy = true;
    cairo_region_destroy(changed);
    if (!stacked_) {
        // A new subsurface joins its parent's stack with the parent's next commit; GDK commits only when it
        // paints, and has nothing pending between its frames.
        wl_surface_commit(parent_);
        stacked_ = true;
    }
    shown_ = true;
    wl_display_flush(globals()->display);
    return true;
}

void SceneSurface::withdraw() {
    if (!shown_) return;
    shown_ = false;
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
    wl_display_flush(globals()->display);
    // GTK paints meanwhile: the next paint here starts from nothing it knows.
    const cairo_rectangle_int_t all{0, 0, width_, height_};
    for (auto& b : buffers_) cairo_region_union_rectangle(b->stale, &all);
}

void SceneSurface::release() {
    withdraw();
    if (subsurface_) wl_subsurface_destroy(subsurface_);
    if (surface_) wl_surface_destroy(surface_);
    subsurface_ = nullptr;
    surface_ = nullptr;
    parent_ = nullptr;
    stacked_ = false;
    buffers_.clear();
    width_ = height_ = 0;
    if (const Globals* g = globals()) wl_display_flush(g->display);
}

}  // namespace bx::shell::wayland
