// Workarounds for faults of the engine and of compositing managers, each naming the fault and when it
// can go. Nothing else of the shell works around a fault: look here first when a newer WebKitGTK, GTK or
// compositor changes what a window shows. (The page-side one, the Super key in WebKitGTK, is
// `superKeyWorkaround` in ui/settings.js.)
#pragma once

typedef struct _GdkWindow GdkWindow;
typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace bx::shell::quirks {

// Fault: GDK 3 hands damage to a window only at its next frame-clock tick, so an overlay's selection
// lags the pointer by up to a frame. The damage is painted at once instead, except where the compositing
// manager paces the window's frames (`frames_synced`): mutter then went on showing the frame before a
// paint made between two frames until the next one, seconds long on a busy machine.
// Remove when: the overlay scene is painted in the frame clock's own frames with no lag to make up (GTK 4).
void paint_now(GdkWindow* window, bool frames_synced);

// Fault: WebKitGTK 2.50 (GTK 3) sends a view's next frame only after its whole area has been drawn; a draw
// clipped to part of the view, or none, stalls its rendering (no animation frames, no timers). A view
// whose window shows something else is therefore drawn whole into a recording, which keeps commands, not
// pixels. The caller owns the surface.
// Remove when: WebKitGTK paces frames without the view being drawn (checked: not in 2.50).
cairo_surface_t* record_view(GtkWidget* view);

// Fault: cairo 1.16's X11 backend copies large images to the display through shared-memory pools of its
// own (a screen-sized image makes one of up to 256 MiB of address, each copy touching its own image's
// worth), and frees a pool only when it next makes a shared image. A closed editor window left its
// window's worth of paints, shared with the X server, for the life of the program, and a capture its
// screen's, and an open window its first frames'. Once the server has read them, a small shared image made
// and dropped lets cairo free every idle pool: a second after a window closed, and 5 s after a window was
// shown or the last overlay let its frozen screen go (a retake within them keeps the pool: making it again
// costs some 40 ms of a 3840×2160 overlay's first frame). Where the display is no X11 one it does nothing.
// Remove when: cairo frees an idle pool by itself (checked: not in 1.16).
void release_upload_pools();

}  // namespace bx::shell::quirks
