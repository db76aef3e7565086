// Screen overlays on X11. The window manager never sees them (override-redirect): it could otherwise move
// one below a panel, tile it or stack a dock above it. While at least one shows and takes input, they hold
// an active grab: the keyboard (owner events off) and the pointer (owner events on, so each overlay gets the
// pointer over it and the focused one everything else). A button press hands the pointer to the pressed
// overlay alone until the last button is up, as X's own implicit grab would, so a drag over several
// monitors stays one drag. A grab another client holds is retried for a while; meanwhile the overlays
// work with the X focus alone. When the last overlay hides, goes click-through or is destroyed, the grab
// ends, a button still down in a page is released there (the page would otherwise take the next press for
// a move), and the keyboard focus goes back to the window that had it, unless it has moved on since.
// Cannot: take input from a client that keeps its grab past the retries, or hold anything of a Wayland
// compositor's (under Xwayland the grab covers X11 clients only).
#pragma once

#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
typedef union _GdkEvent GdkEvent;

namespace bx::shell {

class OverlayInput {
public:
    OverlayInput() = default;
    ~OverlayInput();
    OverlayInput(const OverlayInput&) = delete;
    OverlayInput& operator=(const OverlayInput&) = delete;

    // Main thread, all of them.
    // A new overlay window and the widget its pointer and key events go to; before it is first shown.
    void adopt(GtkWidget* window, GtkWidget* view);
    // The overlay is shown and takes input: it raises, and the first one takes the grab.
    void take(GtkWidget* window);
    // The overlay gets the keyboard: the grab and the X focus move to it.
    void focus(GtkWidget* window);
    // The overlay no longer takes input (hidden, click-through, destroyed).
    void drop(GtkWidget* window);
    // Sees every event before GTK handles it (true: drop it), and is told when GTK is done with it.
    bool observe(const GdkEvent* event);
    void settle();

    bool grabbed() const { return grabbed_; }

private:
    struct Member {
        GtkWidget* window;
        GtkWidget* view;
    };
    static void on_realize(GtkWidget* window, void* self);
    static void on_unmap(GtkWidget* window, void* self);
    static void on_destroy(GtkWidget* window, void* self);
    static int retry_cb(void* self);

    const Member* adopted(GtkWidget* window) const;
    const Member* member_of(GdkWindow* window) const;
    bool taking(GtkWidget* window) const;
    void grab();
    void schedule_retry();
    void release();
    void release_held_buttons();
    void give_focus(GtkWidget* window);
    void return_focus();

    std::vector<Member> adopted_;
    std::vector<GtkWidget*> taking_;    // shown overlays that take input
    GtkWidget* owner_ = nullptr;        // has the keyboard, and the pointer outside a press
    GtkWidget* pressed_ = nullptr;      // has the pointer from a press until the last button is up
    unsigned int held_ = 0;             // buttons down in pressed_, one bit each
    double press_x_ = 0, press_y_ = 0;  // root coordinates of the press
    unsigned long previous_focus_ = 0;  // X focus before the first overlay took it
    bool have_previous_ = false;
    std::vector<unsigned long> focused_;  // X windows of the overlays that had the focus
    bool grabbed_ = false;
    bool regrab_ = false;
    unsigned int retry_ = 0;
    int retries_left_ = 0;
};

// Whether the X keyboard focus lies inside the top-level window (its frame included), asked of the X
// server: GTK's own focus flag drops while any grab is active, such as the one of a global shortcut being
// pressed. Nothing when the server does not say (no X display, focus following the pointer).
std::optional<bool> x11_focus_within(GdkWindow* toplevel);

}  // namespace bx::shell
