/*
 * Registers global keyboard shortcuts on an X11 display as passive key grabs on the root window,
 * and turns their presses and releases into pressed and released calls to the handler. Every
 * public operation that touches `grabs_` or `status_` runs its work through `main_.call`. Key
 * events arrive by two routes: a GDK filter sees core key events on the root window and XInput 2
 * raw key releases, and `take_key_event` feeds keys from our own windows. Both routes end in
 * `key_down`/`key_up`, whose `down` flag pairs each delivered press with one release. The
 * constructor reads modifier masks and XKB key names once; without an X11 display `dpy_` stays
 * null and registration fails.
 */
#include "shell/gtk/x11/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro hides bx::Status

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "shell/gtk/accelerator.h"
#include "shell/gtk/main_thread.h"

namespace bx::shell {

// --------------------------------------------------------------------------------------- X11 service

namespace {

// One registered shortcut: `text` is what the handler receives, `keycode` and `mods` are the X
// form grabbed once per lock combination, and `down` is set from a delivered press until its
// release.
struct Grab {
    std::string text;
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned int mods = 0;  // X modifier mask without lock bits
    bool down = false;
};

class X11Shortcuts : public PlatformShortcuts {
public:
    // Without an X11 display this returns early, leaving `dpy_` null, which `grab_keys`, the
    // destructor and `unregister_all` check before any X call.
    X11Shortcuts(App& app, MainThread& main, ShortcutHandler handler)
        : app_(app), main_(main), handler_(std::move(handler)) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return;
        gdk_ = display;
        dpy_ = GDK_DISPLAY_XDISPLAY(display);
        root_ = DefaultRootWindow(dpy_);
        Bool supported = False;
        // Asks the server not to send a release for each auto-repeat; `supported` says whether it
        // agreed, and `on_key` and the raw-release route both depend on the answer.
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        detectable_repeat_ = supported;
        load_modifier_masks();
        load_xkb_names();
        watch_key_releases();
        // A null window makes the filter see every event of the display, before GDK turns it into
        // a GdkEvent.
        gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    }

    // Releases every combination of every grab and flushes so the ungrab requests are sent now
    // rather than left in Xlib's buffer.
    ~X11Shortcuts() override {
        if (!dpy_) return;
        gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
        for (const auto& g : grabs_) ungrab(g);
        XFlush(dpy_);
    }

    Result<Accelerator> parse(const std::string& text) override { return parse_accelerator(text); }

    Status register_shortcut(const std::string& text) override {
        return main_.call([&] { return do_register(text); });
    }

    Status unregister_shortcut(const std::string& text) override {
        return main_.call([&] { return do_unregister(text); });
    }

    Status unregister_all() override {
        return main_.call([&]() -> Status {
            for (const auto& g : grabs_) ungrab(g);
            grabs_.clear();
            if (dpy_) XFlush(dpy_);
            forget_status();
            return {};
        });
    }

    // Keys that reach our own windows carry the X keycode in `hardware_keycode`, so they match
    // grabs just as root-window events do; releases here are never treated as repeats.
    bool take_key_event(const GdkEvent* event) override {
        if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return false;
        return event->type == GDK_KEY_PRESS ? key_down(event->key.hardware_keycode, event->key.state)
                                            : key_up(event->key.hardware_keycode, false);
    }

    // An unparsable text or a failed main-thread call both count as not registered.
    bool is_registered(const std::string& text) override {
        auto parsed = parse_accelerator(text);
        if (!parsed) return false;
        auto found = main_.call([&]() -> Result<bool> { return find(*parsed) != grabs_.end(); });
        return found && *found;
    }

    ShortcutStatus status() override {
        auto answer = main_.call([&]() -> Result<ShortcutStatus> { return status_; });
        // If the main-thread call itself fails, its error becomes the `unavailable` text.
        return answer ? *answer : ShortcutStatus{ShortcutRoute::unavailable, answer.error()};
    }

private:
    // Matches by the parsed accelerator, not the text, so two spellings of one combination find
    // the same grab.
    std::vector<Grab>::iterator find(const Accelerator& acc) {
        return std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.accelerator == acc; });
    }

    // What became of the program's shortcut is kept for `status`.
    Status do_register(const std::string& text) {
        auto parsed = parse_accelerator(text);
        if (!parsed) return fail("invalid shortcut: " + parsed.error());
        if (find(*parsed) != grabs_.end()) return fail("the shortcut " + text + " is already registered");
        Status done = grab_keys(text, *parsed);
        // A plain Escape grab leaves `status_` and `status_accelerator_` as they were, so the
        // status keeps speaking of the program's other shortcut.
        if (!is_plain_escape(*parsed)) {
            status_ = done ? ShortcutStatus{ShortcutRoute::grabbed, {}}
                           : ShortcutStatus{ShortcutRoute::unavailable, done.error()};
            status_accelerator_ = *parsed;
        }
        return done;
    }

    // All lock combinations are grabbed under one error trap; `XSync` makes the server report any
    // error before the trap is popped. With CapsLock and NumLock both mapped, that is four
    // `XGrabKey` calls.
    Status grab_keys(const std::string& text, const Accelerator& accelerator) {
        if (!dpy_) return fail("global shortcuts need an X11 display");
        Grab g;
        g.text = text;
        g.accelerator = accelerator;
        g.keycode = keycode_for(accelerator.code);
        if (g.keycode == 0) return fail("the key " + accelerator.code + " is not on this keyboard");
        g.mods = x_mods(accelerator.modifiers);

        gdk_x11_display_error_trap_push(gdk_);
        for (unsigned int locks : lock_combinations())
            XGrabKey(dpy_, g.keycode, g.mods | locks, root_, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        int error = gdk_x11_display_error_trap_pop(gdk_);
        // Some combinations may have been grabbed before one failed, so every combination is
        // released again; `BadAccess` means another client already holds the combination.
        if (error != 0) {
            ungrab(g);
            XSync(dpy_, False);
            if (error == BadAccess) return fail("the shortcut " + text + " is already in use by another program");
            char description[256] = {};
            XGetErrorText(dpy_, error, description, sizeof description);
            return fail("could not register the shortcut " + text + ": " + description);
        }
        grabs_.push_back(std::move(g));
        return {};
    }

    Status do_unregister(const std::string& text) {
        auto parsed = parse_accelerator(text);
        if (!parsed) return fail("invalid shortcut: " + parsed.error());
        auto it = find(*parsed);
        if (it == grabs_.end()) return fail("the shortcut " + text + " is not registered");
        ungrab(*it);
        grabs_.erase(it);
        XFlush(dpy_);
        // Resets the status only when it spoke of the shortcut that was just removed.
        if (status_accelerator_ == *parsed) forget_status();
        return {};
    }

    void forget_status() {
        status_ = {ShortcutRoute::unavailable, "no shortcut is set"};
        status_accelerator_.reset();
    }

    // Errors are ignored, since a combination may never have been grabbed, as after a failed
    // `grab_keys`.
    void ungrab(const Grab& g) {
        gdk_x11_display_error_trap_push(gdk_);
        for (unsigned int locks : lock_combinations()) XUngrabKey(dpy_, g.keycode, g.mods | locks, root_);
        gdk_x11_display_error_trap_pop_ignored(gdk_);
    }

    // Builds every subset of the mapped lock bits by doubling the list for each bit. With LockMask
    // 2 and NumLock on Mod2 (16) and no ScrollLock it gives {0, 2, 16, 18}.
    std::vector<unsigned int> lock_combinations() const {
        std::vector<unsigned int> locks = {0};
        for (unsigned int bit : {static_cast<unsigned int>(LockMask), numlock_mask_, scrolllock_mask_}) {
            if (bit == 0) continue;
            std::size_t n = locks.size();
            for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
        }
        return locks;
    }

    // Alt and Super go through the masks found in `load_modifier_masks`; Shift and Control have
    // fixed X masks.
    unsigned int x_mods(std::uint32_t modifiers) const {
        unsigned int m = 0;
        if (modifiers & mod_shift) m |= ShiftMask;
        if (modifiers & mod_control) m |= ControlMask;
        if (modifiers & mod_alt) m |= alt_mask_;
        if (modifiers & mod_super) m |= super_mask_;
        return m;
    }

    // For each keysym it finds which of the 8 modifier rows holds the key's keycode and returns
    // that row as a bit. NumLock found in row 4 gives 16.
    void load_modifier_masks() {
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        if (!map) return;
        auto mask_of = [&](KeySym sym) -> unsigned int {
            KeyCode code = XKeysymToKeycode(dpy_, sym);
            if (code == 0) return 0;
            for (int mod = 0; mod < 8; ++mod)
                for (int k = 0; k < map->max_keypermod; ++k)
                    if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
            return 0;
        };
        numlock_mask_ = mask_of(XK_Num_Lock);
        scrolllock_mask_ = mask_of(XK_Scroll_Lock);
        // Alt and Super keep the Mod1/Mod4 defaults when their keys are not on any modifier row.
        if (unsigned int m = mask_of(XK_Alt_L)) alt_mask_ = m;
        if (unsigned int m = mask_of(XK_Super_L)) super_mask_ = m;
        XFreeModifiermap(map);
        // A lock bit that is also Alt or Super would swallow the modifier itself.
        if (numlock_mask_ & (alt_mask_ | super_mask_ | ShiftMask | ControlMask)) numlock_mask_ = 0;
        if (scrolllock_mask_ & (alt_mask_ | super_mask_ | ShiftMask | ControlMask)) scrolllock_mask_ = 0;
    }

    // Maps XKB key names, and aliases of known names, to keycodes. A name fills all
    // `XkbKeyNameLength` bytes without a terminator, hence `strnlen`.
    void load_xkb_names() {
        XkbDescPtr desc = XkbGetMap(dpy_, 0, XkbUseCoreKbd);
        if (!desc) return;
        if (XkbGetNames(dpy_, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names &&
            desc->names->keys) {
            for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
                std::string name(desc->names->keys[code].name, strnlen(desc->names->keys[code].name, XkbKeyNameLength));
                if (!name.empty()) xkb_codes_.emplace(name, static_cast<KeyCode>(code));
            }
            if (desc->names->key_aliases)
                for (int i = 0; i < desc->names->num_key_aliases; ++i) {
                    const XkbKeyAliasRec& a = desc->names->key_aliases[i];
                    std::string alias(a.alias, strnlen(a.alias, XkbKeyNameLength));
                    std::string real(a.real, strnlen(a.real, XkbKeyNameLength));
                    auto it = xkb_codes_.find(real);
                    // `emplace` never overwrites, so a real key name keeps its own code even if an
                    // alias of the same spelling comes later.
                    if (it != xkb_codes_.end()) xkb_codes_.emplace(alias, it->second);
                }
        }
        XkbFreeKeyboard(desc, 0, True);
    }

    // Returns 0 for a code with no known physical key, or when the evdev fallback is past the X
    // keycode range. evdev code 30 gives X keycode 38.
    KeyCode keycode_for(const std::string& code) const {
        auto key = find_physical_key(code);
        if (!key) return 0;
        auto it = xkb_codes_.find(std::string(key->xkb_name));
        if (it != xkb_codes_.end()) return it->second;
        int fallback = key->evdev + 8;  // evdev keycodes, the usual server setup
        return fallback <= 255 ? static_cast<KeyCode>(fallback) : 0;
    }

    // Static so it can be a C callback; `data` is the `this` passed in the constructor.
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Shortcuts*>(data);
        auto* ev = static_cast<XEvent*>(native);
        if (ev->type == GenericEvent && self->xi_opcode_ != 0 && ev->xcookie.extension == self->xi_opcode_) {
            // GDK has fetched the event's data for every filter by now.
            if (ev->xcookie.evtype != XI_RawKeyRelease || !ev->xcookie.data) return GDK_FILTER_CONTINUE;
            if (self->detectable_repeat_)
                self->key_up(static_cast<unsigned int>(static_cast<XIRawEvent*>(ev->xcookie.data)->detail), false);
            // Every XInput event of our opcode is taken out of GDK's stream here; releases are
            // acted on only with detectable auto-repeat, as otherwise a repeat would end the
            // press.
            return GDK_FILTER_REMOVE;
        }
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Passive grabs deliver to the root window, so core key events for other windows are left
        // to GDK.
        if (ev->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
        return self->on_key(ev->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    // A key release goes to whoever holds the keyboard then, which need not be us (a shortcut that ended
    // our own grab, say), and a key left down would take its next press for auto-repeat. Raw events reach
    // every client that asks, whatever grab is active.
    void watch_key_releases() {
        int event = 0, error = 0;
        // Without XInput, `xi_opcode_` stays 0 and the filter never looks at generic events.
        if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error)) return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            gdk_x11_display_error_trap_push(gdk_);
            unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
            int count = 0;
            // Added to what the window already has selected for the master devices, not replacing it.
            if (XIEventMask* selected = XIGetSelectedEvents(dpy_, root_, &count)) {
                for (int i = 0; i < count; ++i)
                    if (selected[i].deviceid == XIAllMasterDevices)
                        std::memcpy(bits, selected[i].mask, std::min<std::size_t>(sizeof bits, selected[i].mask_len));
                XFree(selected);
            }
            XISetMask(bits, XI_RawKeyRelease);
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            XISelectEvents(dpy_, root_, &mask, 1);
            XSync(dpy_, False);
            // Success on the first or second try ends here; the second try follows announcing a
            // version with `XIQueryVersion`.
            if (gdk_x11_display_error_trap_pop(gdk_) == 0) return;
            // GDK without XInput 2 has not announced a version yet.
            int major = 2, minor = 2;
            gdk_x11_display_error_trap_push(gdk_);
            XIQueryVersion(dpy_, &major, &minor);
            gdk_x11_display_error_trap_pop_ignored(gdk_);
        }
        // Both tries failed: clearing the opcode turns the raw-release route off.
        xi_opcode_ = 0;
    }

    bool on_key(const XKeyEvent& key) {
        if (key.type == KeyPress) return key_down(key.keycode, key.state);
        // Only without detectable auto-repeat does a release need checking against the next event.
        return key_up(key.keycode, !detectable_repeat_ && is_repeat_release(key));
    }

    // Lock bits are masked off before comparing, so Ctrl+A pressed with NumLock on (Control|Mod2)
    // still equals the grab's Control mask. The first matching grab wins.
    bool key_down(unsigned int keycode, unsigned int state) {
        const unsigned int relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
        auto it = std::find_if(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.keycode == keycode && (state & relevant) == g.mods; });
        if (it == grabs_.end()) return false;
        // A repeated press of a key still down is consumed but not delivered again.
        if (it->down) return true;  // auto-repeat
        it->down = true;
        deliver(it->text, ShortcutState::pressed);
        return true;
    }

    // The modifiers may be up already when the key comes up.
    bool key_up(unsigned int keycode, bool repeat) {
        // Matches by keycode alone among keys that are down, so releasing Ctrl before the letter
        // still ends the press.
        auto it =
            std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.keycode == keycode && g.down; });
        if (it == grabs_.end()) return false;
        if (repeat) return true;  // the key stays down
        it->down = false;
        deliver(it->text, ShortcutState::released);
        return true;
    }

    // The handler may register or unregister shortcuts, so nothing of `grabs_` is held across it.
    void deliver(std::string text, ShortcutState state) {
        if (handler_) handler_(app_, text, state);
    }

    // Without detectable auto-repeat the server sends each repeat as a release and a press with the
    // same time stamp.
    bool is_repeat_release(const XKeyEvent& release) {
        // `QueuedAfterReading` also reads what the server has sent; with nothing queued the
        // release is taken as real. `XPeekEvent` leaves the next event in the queue for normal
        // handling.
        if (XEventsQueued(dpy_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(dpy_, &next);
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    App& app_;
    MainThread& main_;
    ShortcutHandler handler_;
    // Until a shortcut is registered the status reads as unavailable with this text;
    // `forget_status` restores the same value.
    ShortcutStatus status_{ShortcutRoute::unavailable, "no shortcut is set"};
    std::optional<Accelerator> status_accelerator_;  // the shortcut `status_` speaks of
    bool detectable_repeat_ = false;
    int xi_opcode_ = 0;
    GdkDisplay* gdk_ = nullptr;
    Display* dpy_ = nullptr;
    ::Window root_ = 0;
    unsigned int numlock_mask_ = 0, scrolllock_mask_ = 0;
    // Defaults used when `load_modifier_masks` finds no Alt or Super key.
    unsigned int alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
    // Filled once in the constructor; read by `keycode_for`.
    std::map<std::string, KeyCode> xkb_codes_;
    std::vector<Grab> grabs_;
};

}  // namespace

// Returns a working object even without an X11 display; only registrations then fail.
std::unique_ptr<PlatformShortcuts> make_x11_shortcuts(App& app, MainThread& main, ShortcutHandler handler) {
    return std::make_unique<X11Shortcuts>(app, main, std::move(handler));
}

}  // namespace bx::shell
