#include "shell/gtk/x11/overlay_input_x11.h"

#include <gtk/gtk.h>

#include <algorithm>

// Xlib last: it defines macros (Status, None, Bool) that clash with our names.
#include <gdk/gdkx.h>
#undef Status

namespace bx::shell {

namespace {
constexpr int grab_attempts = 30;
constexpr unsigned int grab_retry_ms = 50;

Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display) : nullptr;
}

// The ancestor of `w` that is a child of the root window: the window itself, or the frame a window
// manager put around it. 0 when the window is gone.
::Window top_of(Display* dpy, ::Window w) {
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    const ::Window root = DefaultRootWindow(dpy);
    while (w != 0 && w != root) {
        ::Window root_return = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root_return, &parent, &children, &n)) {
            w = 0;
            break;
        }
        if (children) XFree(children);
        if (parent == root) break;
        w = parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return w;
}

::Window xid_of(GtkWidget* widget) {
    GdkWindow* gdk = widget ? gtk_widget_get_window(widget) : nullptr;
    return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

unsigned int button_bit(guint button) { return button >= 1 && button <= 31 ? 1u << button : 0; }
}  // namespace

std::optional<bool> x11_focus_within(GdkWindow* toplevel) {
    Display* dpy = x_display();
    if (!dpy || !toplevel || !GDK_IS_X11_WINDOW(toplevel)) return std::nullopt;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    if (focus == PointerRoot) return std::nullopt;
    if (focus == None) return false;
    const ::Window mine = top_of(dpy, GDK_WINDOW_XID(toplevel));
    return mine != 0 && mine == top_of(dpy, focus);
}

OverlayInput::~OverlayInput() {
    if (retry_) g_source_remove(retry_);
    for (const auto& m : adopted_) g_signal_handlers_disconnect_by_data(m.window, this);
}

void OverlayInput::adopt(GtkWidget* window, GtkWidget* view) {
    if (adopted(window)) return;
    adopted_.push_back({window, view});
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(window, "unmap", G_CALLBACK(on_unmap), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    if (gtk_widget_get_realized(window)) on_realize(window, this);
}

// Before the first map, the only time the window manager takes notice of it.
void OverlayInput::on_realize(GtkWidget* window, void*) {
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_override_redirect(gdk, TRUE);
}

void OverlayInput::on_unmap(GtkWidget* window, void* self) { static_cast<OverlayInput*>(self)->drop(window); }

void OverlayInput::on_destroy(GtkWidget* window, void* self) {
    auto* input = static_cast<OverlayInput*>(self);
    input->drop(window);
    g_signal_handlers_disconnect_by_data(window, self);
    std::erase_if(input->adopted_, [&](const Member& m) { return m.window == window; });
}

const OverlayInput::Member* OverlayInput::adopted(GtkWidget* window) const {
    for (const auto& m : adopted_)
        if (m.window == window) return &m;
    return nullptr;
}

const OverlayInput::Member* OverlayInput::member_of(GdkWindow* window) const {
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(window);
    for (const auto& m : adopted_)
        if (gtk_widget_get_window(m.window) == top) return &m;
    return nullptr;
}

bool OverlayInput::taking(GtkWidget* window) const {
    return std::find(taking_.begin(), taking_.end(), window) != taking_.end();
}

void OverlayInput::take(GtkWidget* window) {
    if (!adopted(window) || !gtk_widget_get_mapped(window)) return;
    // Mapping an override-redirect window leaves it where it was in the stack.
    gdk_window_raise(gtk_widget_get_window(window));
    if (taking(window)) return;
    if (taking_.empty()) {
        Display* dpy = x_display();
        ::Window focus = 0;
        int revert = 0;
        if (dpy) XGetInputFocus(dpy, &focus, &revert);
        have_previous_ = dpy != nullptr && focus != None;
        previous_focus_ = focus;
        owner_ = window;
        retries_left_ = grab_attempts;
        taking_.push_back(window);
        grab();
        return;
    }
    taking_.push_back(window);
}

void OverlayInput::focus(GtkWidget* window) {
    if (!taking(window)) take(window);
    if (!taking(window)) return;
    owner_ = window;
    grab();
    give_focus(window);
}

void OverlayInput::give_focus(GtkWidget* window) {
    const Member* m = adopted(window);
    Display* dpy = x_display();
    const ::Window xid = xid_of(window);
    if (!m || !dpy || !xid) return;
    gdk_window_raise(gtk_widget_get_window(window));
    gtk_widget_grab_focus(m->view);
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (std::find(focused_.begin(), focused_.end(), xid) == focused_.end()) focused_.push_back(xid);
}

void OverlayInput::drop(GtkWidget* window) {
    if (!taking(window)) return;
    if (window == pressed_) release_held_buttons();
    std::erase(taking_, window);
    if (taking_.empty()) {
        release();
        return;
    }
    if (owner_ == window) owner_ = taking_.front();
    if (grabbed_ || retry_) grab();
}

void OverlayInput::grab() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    const Member* keys = adopted(owner_);
    const Member* pointer = adopted(pressed_ ? pressed_ : owner_);
    GdkWindow* key_window = keys ? gtk_widget_get_window(keys->window) : nullptr;
    GdkWindow* pointer_window = pointer ? gtk_widget_get_window(pointer->view) : nullptr;
    if (!seat || !key_window || !pointer_window) return;
    const GdkGrabStatus k =
        gdk_seat_grab(seat, key_window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr, nullptr);
    const GdkGrabStatus p = gdk_seat_grab(seat, pointer_window, GDK_SEAT_CAPABILITY_ALL_POINTING, pressed_ == nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    grabbed_ = grabbed_ || k == GDK_GRAB_SUCCESS || p == GDK_GRAB_SUCCESS;
    if (k != GDK_GRAB_SUCCESS || p != GDK_GRAB_SUCCESS) schedule_retry();
}

// Another client's grab (a window manager's key binding, the tail of a shortcut's own key press) ends soon.
void OverlayInput::schedule_retry() {
    if (retry_ || retries_left_ <= 0) return;
    --retries_left_;
    retry_ = g_timeout_add(grab_retry_ms, retry_cb, this);
}

int OverlayInput::retry_cb(void* self) {
    auto* input = static_cast<OverlayInput*>(self);
    input->retry_ = 0;
    if (!input->taking_.empty()) input->grab();
    return G_SOURCE_REMOVE;
}

bool OverlayInput::observe(const GdkEvent* event) {
    if (event->type == GDK_ENTER_NOTIFY || event->type == GDK_LEAVE_NOTIFY) {
        // Moving the grab between overlays makes GDK report crossings wherever the pointer happens to be,
        // with the buttons then down; a page takes them for moves of a drag of its own.
        const GdkCrossingMode mode = event->crossing.mode;
        return (mode == GDK_CROSSING_GRAB || mode == GDK_CROSSING_UNGRAB) && member_of(event->crossing.window);
    }
    if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return false;
    const unsigned int bit = button_bit(event->button.button);
    if (event->type == GDK_BUTTON_PRESS) {
        const Member* m = member_of(event->button.window);
        if (!m || !taking(m->window)) return false;
        if (held_ == 0) {
            pressed_ = m->window;
            press_x_ = event->button.x_root;
            press_y_ = event->button.y_root;
            held_ = bit;
            if (grabbed_) grab();
        } else {
            held_ |= bit;
        }
        return false;
    }
    if (!pressed_) return false;
    held_ &= ~bit;
    if (held_ == 0) pressed_ = nullptr, regrab_ = true;
    return false;
}

// After GTK has handled the release, so that the overlay under the pointer never sees it with the button
// still down.
void OverlayInput::settle() {
    if (!regrab_) return;
    regrab_ = false;
    if (grabbed_ && !pressed_) grab();
}

// The page keeps a button down until it sees it come up; the real release goes elsewhere once the grab
// has ended. It is given at the press's own point, so a drag under way reads as a click, never a selection.
void OverlayInput::release_held_buttons() {
    const Member* m = adopted(pressed_);
    GdkWindow* view_window = m ? gtk_widget_get_window(m->view) : nullptr;
    const unsigned int held = held_;
    held_ = 0;
    pressed_ = nullptr;
    if (!view_window || !gtk_widget_get_realized(m->view)) return;
    GdkDisplay* display = gdk_window_get_display(view_window);
    GdkDevice* device = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int ox = 0, oy = 0;
    gdk_window_get_origin(view_window, &ox, &oy);
    unsigned int state = 0;
    for (guint b = 1; b <= 5; ++b)
        if (held & button_bit(b)) state |= GDK_BUTTON1_MASK << (b - 1);
    for (guint b = 1; b <= 31; ++b) {
        if (!(held & button_bit(b))) continue;
        GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
        release->button.window = GDK_WINDOW(g_object_ref(view_window));
        release->button.send_event = TRUE;
        release->button.time = gtk_get_current_event_time();
        release->button.x = press_x_ - ox;
        release->button.y = press_y_ - oy;
        release->button.x_root = press_x_;
        release->button.y_root = press_y_;
        release->button.button = b;
        release->button.state = static_cast<GdkModifierType>(state);
        gdk_event_set_device(release, device);
        gtk_widget_event(m->view, release);
        gdk_event_free(release);
        if (b <= 5) state &= ~(GDK_BUTTON1_MASK << (b - 1));
    }
}

void OverlayInput::release() {
    if (retry_) g_source_remove(retry_);
    retry_ = 0;
    if (pressed_) release_held_buttons();
    owner_ = nullptr;
    if (grabbed_) {
        if (GdkDisplay* display = gdk_display_get_default()) gdk_seat_ungrab(gdk_display_get_default_seat(display));
        grabbed_ = false;
    }
    return_focus();
    focused_.clear();
    have_previous_ = false;
}

// Only while the focus is still on an overlay (or fell back to the root as one unmapped): a window that
// took it since, such as a new editor, keeps it.
void OverlayInput::return_focus() {
    Display* dpy = x_display();
    if (!dpy || !have_previous_ || focused_.empty()) return;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const ::Window root = DefaultRootWindow(dpy);
    const bool ours = focus == None || focus == PointerRoot || focus == root ||
                      std::find(focused_.begin(), focused_.end(), top_of(dpy, focus)) != focused_.end();
    if (!ours || std::find(focused_.begin(), focused_.end(), previous_focus_) != focused_.end()) return;
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(dpy, previous_focus_, RevertToParent, CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace bx::shell
