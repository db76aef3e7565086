// An overlay's picture in a Wayland subsurface of Brevix's own, painted at once wherever a scene changed.
// GDK 3 paints a window into a fresh buffer of the window's size whenever the compositor still holds the
// last one, and copies everything it did not redraw from that one: a compositor that holds a buffer until
// the next replaces it (sway with its pixman renderer) made every move of a selection cost a new buffer
// and a whole-window copy (25 ms at 3840×2160 on a busy machine), after waiting for GTK's next frame.
//   + a desynchronised subsurface at the window's origin, above GDK's surface, at the window's scale, with
//     an empty input region: the pointer and keys still go to the window;
//   + two buffers take turns, each repainting only what changed since it was last on screen; a third is
//     made only while the compositor holds both;
//   + committed as soon as it is painted, without waiting for a frame callback;
//   - cannot: cover a window whose surface has margins (client-side shadows): GTK paints those, as before;
//   - cannot: outlive the window's mapping (GDK makes a new surface for each): `release` it at the unmap,
//     and a later paint makes it anew.
#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_region cairo_region_t;
struct wl_surface;
struct wl_subsurface;

namespace bx::shell::wayland {

// Paints the window's whole picture in logical pixels; the caller's clip limits it.
using ScenePainter = std::function<void(cairo_t*)>;

class SceneSurface {
public:
    // Main thread. Made without any Wayland object: those come with the first paint.
    explicit SceneSurface(GtkWidget* window);
    ~SceneSurface();
    SceneSurface(const SceneSurface&) = delete;
    SceneSurface& operator=(const SceneSurface&) = delete;

    // Paints `area` (logical pixels) and shows it. False when it cannot (the window is not mapped, has
    // margins, or the compositor offers no subsurfaces): nothing of it is on screen then, and GTK paints.
    bool paint(const cairo_region_t* area, const ScenePainter& painter);
    // Whether its picture covers the window now.
    bool shown() const { return shown_; }
    // Off the screen; GDK's surface below shows again. Its buffers are kept for the next paint.
    void withdraw();
    // Off the screen and every Wayland object and buffer freed.
    void release();

    struct Buffer;

private:
    bool attach_to_window();
    Buffer* free_buffer();

    GtkWidget* window_;
    wl_surface* parent_ = nullptr;  // GDK's, when the subsurface was made
    wl_surface* surface_ = nullptr;
    wl_subsurface* subsurface_ = nullptr;
    int width_ = 0, height_ = 0, scale_ = 1;  // of the buffers
    std::vector<std::unique_ptr<Buffer>> buffers_;
    bool shown_ = false;
    bool stacked_ = false;  // the parent has committed with the subsurface
};

}  // namespace bx::shell::wayland
