/*
 * Parses shortcut text such as "Ctrl+Shift+KeyA" into modifiers and a physical key, using a fixed
 * table of web key codes, XKB key names and evdev numbers. It grabs those keys on the X root
 * window. Public methods hand their work to the main loop through `run_on_main_wait` and wait, so
 * the grab list is touched only there. A GDK filter sees core key events on the root window and,
 * where XInput 2 works, raw key releases; it turns them into one pressed and one released delivery
 * per grab. Each shortcut is grabbed once for every combination of lock modifiers, so Caps, Num or
 * Scroll Lock do not stop it.
 */
#include "shell/gtk/shortcuts_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro hides bx::Status

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

#include "base/ascii.h"
#include "shell/gtk/factories.h"

namespace bx::shell {

// ----------------------------------------------------------------------------------------- key table

const std::vector<PhysicalKey>& physical_keys() {
    // Each entry pairs a web key code with its XKB key name and its evdev code. The evdev number
    // gives the X keycode when the keyboard's XKB names lack the key.
    static const std::vector<PhysicalKey> keys = {
        {"Escape", "ESC", 1},
        {"Digit1", "AE01", 2},
        {"Digit2", "AE02", 3},
        {"Digit3", "AE03", 4},
        {"Digit4", "AE04", 5},
        {"Digit5", "AE05", 6},
        {"Digit6", "AE06", 7},
        {"Digit7", "AE07", 8},
        {"Digit8", "AE08", 9},
        {"Digit9", "AE09", 10},
        {"Digit0", "AE10", 11},
        {"Minus", "AE11", 12},
        {"Equal", "AE12", 13},
        {"Backspace", "BKSP", 14},
        {"Tab", "TAB", 15},
        {"KeyQ", "AD01", 16},
        {"KeyW", "AD02", 17},
        {"KeyE", "AD03", 18},
        {"KeyR", "AD04", 19},
        {"KeyT", "AD05", 20},
        {"KeyY", "AD06", 21},
        {"KeyU", "AD07", 22},
        {"KeyI", "AD08", 23},
        {"KeyO", "AD09", 24},
        {"KeyP", "AD10", 25},
        {"BracketLeft", "AD11", 26},
        {"BracketRight", "AD12", 27},
        {"Enter", "RTRN", 28},
        {"KeyA", "AC01", 30},
        {"KeyS", "AC02", 31},
        {"KeyD", "AC03", 32},
        {"KeyF", "AC04", 33},
        {"KeyG", "AC05", 34},
        {"KeyH", "AC06", 35},
        {"KeyJ", "AC07", 36},
        {"KeyK", "AC08", 37},
        {"KeyL", "AC09", 38},
        {"Semicolon", "AC10", 39},
        {"Quote", "AC11", 40},
        {"Backquote", "TLDE", 41},
        {"Backslash", "BKSL", 43},
        {"KeyZ", "AB01", 44},
        {"KeyX", "AB02", 45},
        {"KeyC", "AB03", 46},
        {"KeyV", "AB04", 47},
        {"KeyB", "AB05", 48},
        {"KeyN", "AB06", 49},
        {"KeyM", "AB07", 50},
        {"Comma", "AB08", 51},
        {"Period", "AB09", 52},
        {"Slash", "AB10", 53},
        {"NumpadMultiply", "KPMU", 55},
        {"Space", "SPCE", 57},
        {"CapsLock", "CAPS", 58},
        {"F1", "FK01", 59},
        {"F2", "FK02", 60},
        {"F3", "FK03", 61},
        {"F4", "FK04", 62},
        {"F5", "FK05", 63},
        {"F6", "FK06", 64},
        {"F7", "FK07", 65},
        {"F8", "FK08", 66},
        {"F9", "FK09", 67},
        {"F10", "FK10", 68},
        {"NumLock", "NMLK", 69},
        {"ScrollLock", "SCLK", 70},
        {"Numpad7", "KP7", 71},
        {"Numpad8", "KP8", 72},
        {"Numpad9", "KP9", 73},
        {"NumpadSubtract", "KPSU", 74},
        {"Numpad4", "KP4", 75},
        {"Numpad5", "KP5", 76},
        {"Numpad6", "KP6", 77},
        {"NumpadAdd", "KPAD", 78},
        {"Numpad1", "KP1", 79},
        {"Numpad2", "KP2", 80},
        {"Numpad3", "KP3", 81},
        {"Numpad0", "KP0", 82},
        {"NumpadDecimal", "KPDL", 83},
        {"IntlBackslash", "LSGT", 86},
        {"F11", "FK11", 87},
        {"F12", "FK12", 88},
        {"IntlRo", "AB11", 89},
        {"Convert", "HENK", 92},
        {"KanaMode", "HKTG", 93},
        {"NonConvert", "MUHE", 94},
        {"NumpadEnter", "KPEN", 96},
        {"NumpadDivide", "KPDV", 98},
        {"PrintScreen", "PRSC", 99},
        {"Home", "HOME", 102},
        {"ArrowUp", "UP", 103},
        {"PageUp", "PGUP", 104},
        {"ArrowLeft", "LEFT", 105},
        {"ArrowRight", "RGHT", 106},
        {"End", "END", 107},
        {"ArrowDown", "DOWN", 108},
        {"PageDown", "PGDN", 109},
        {"Insert", "INS", 110},
        {"Delete", "DELE", 111},
        {"AudioVolumeMute", "MUTE", 113},
        {"AudioVolumeDown", "VOL-", 114},
        {"AudioVolumeUp", "VOL+", 115},
        {"Power", "POWR", 116},
        {"NumpadEqual", "KPEQ", 117},
        {"Pause", "PAUS", 119},
        {"NumpadComma", "KPCO", 121},
        {"Lang1", "HNGL", 122},
        {"Lang2", "HJCV", 123},
        {"IntlYen", "AE13", 124},
        {"ContextMenu", "COMP", 127},
        {"BrowserBack", "I166", 158},
        {"BrowserForward", "I167", 159},
        {"MediaTrackNext", "I171", 163},
        {"MediaPlayPause", "I172", 164},
        {"MediaTrackPrevious", "I173", 165},
        {"MediaStop", "I174", 166},
        {"BrowserHome", "I180", 172},
        {"BrowserRefresh", "I181", 173},
        {"F13", "FK13", 183},
        {"F14", "FK14", 184},
        {"F15", "FK15", 185},
        {"F16", "FK16", 186},
        {"F17", "FK17", 187},
        {"F18", "FK18", 188},
        {"F19", "FK19", 189},
        {"F20", "FK20", 190},
        {"F21", "FK21", 191},
        {"F22", "FK22", 192},
        {"F23", "FK23", 193},
        {"F24", "FK24", 194},
        {"BrowserSearch", "I225", 217},
        {"LaunchMail", "I223", 215},
    };
    // The function-local static is built on first use; later calls return the same vector.
    return keys;
}

namespace {

// Strips whitespace, as classified by isspace, from both ends; the cast keeps bytes above 127
// valid for isspace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Case-insensitive, and several spellings share one bit, so "Ctrl+Control+KeyA" counts as the same
// modifier given twice.
std::optional<std::uint32_t> modifier_of(std::string_view token) {
    static const std::array<std::pair<std::string_view, std::uint32_t>, 12> names = {{
        {"Control", mod_control},
        {"Ctrl", mod_control},
        {"CommandOrControl", mod_control},
        {"CmdOrCtrl", mod_control},
        {"Shift", mod_shift},
        {"Alt", mod_alt},
        {"Option", mod_alt},
        {"Super", mod_super},
        {"Meta", mod_super},
        {"Win", mod_super},
        {"Cmd", mod_super},
        {"Command", mod_super},
    }};
    for (const auto& [name, bit] : names)
        if (ascii_equal_ignore_case(token, name)) return bit;
    return std::nullopt;
}

}  // namespace

// A linear, case-insensitive scan that returns the table's own entry, so a match for "keya"
// carries the spelling "KeyA".
std::optional<PhysicalKey> find_physical_key(std::string_view code) {
    for (const auto& key : physical_keys())
        if (ascii_equal_ignore_case(key.code, code)) return key;
    return std::nullopt;
}

// Modifiers come first and the key last, exactly once. "Ctrl + Shift+KeyA" gives control|shift
// with code "KeyA". "KeyA+Ctrl", "Ctrl++KeyA", a trailing '+' and "Ctrl" alone each fail with a
// message naming the part.
Result<Accelerator> parse_accelerator(std::string_view text) {
    if (trim(text).empty()) return fail("the shortcut is empty");
    Accelerator acc;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        // The last token runs to the end of the text; each token is trimmed, so spaces around '+'
        // are allowed.
        std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (token.empty()) return fail("an empty part between \"+\" signs");
        if (auto bit = modifier_of(token)) {
            if (have_key) return fail("the modifier \"" + std::string(token) + "\" comes after the key");
            if (acc.modifiers & *bit) return fail("the modifier \"" + std::string(token) + "\" is given twice");
            acc.modifiers |= *bit;
        } else if (auto key = find_physical_key(token)) {
            if (have_key) return fail("more than one key (\"" + acc.code + "\" and \"" + std::string(token) + "\")");
            // Stores the table's spelling, so accelerators compare equal however the key was
            // cased.
            acc.code = std::string(key->code);
            have_key = true;
        } else {
            return fail("unknown key \"" + std::string(token) + "\"");
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return fail("no key after the modifiers");
    return acc;
}

// --------------------------------------------------------------------------------------- X11 service

namespace {

// One registered shortcut: the text it was registered with, its parsed form, and the X keycode and
// modifier mask actually grabbed. `down` says whether a press has been delivered without its
// release.
struct Grab {
    std::string text;
    Accelerator accelerator;
    KeyCode keycode = 0;
    unsigned int mods = 0;  // X modifier mask without lock bits
    bool down = false;
};

class X11Shortcuts : public X11ShortcutService {
public:
    // Without an X11 display the service stays inert: `dpy_` remains null, registering fails and
    // the destructor does nothing.
    X11Shortcuts(App& app, ShortcutHandler handler) : app_(app), handler_(std::move(handler)) {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) return;
        gdk_ = display;
        dpy_ = GDK_DISPLAY_XDISPLAY(display);
        root_ = DefaultRootWindow(dpy_);
        Bool supported = False;
        // With detectable auto-repeat the server sends no release between repeated presses;
        // `supported` says whether that took effect.
        XkbSetDetectableAutoRepeat(dpy_, True, &supported);
        detectable_repeat_ = supported;
        load_modifier_masks();
        load_xkb_names();
        watch_key_releases();
        // A null window lets the filter see events for every window of the display; the destructor
        // removes it with the same arguments.
        gdk_window_add_filter(nullptr, &X11Shortcuts::filter, this);
    }

    ~X11Shortcuts() override {
        if (!dpy_) return;
        gdk_window_remove_filter(nullptr, &X11Shortcuts::filter, this);
        // The grabs are released so other programs can take the keys once this service is gone.
        for (const auto& g : grabs_) ungrab(g);
        XFlush(dpy_);
    }

    Result<Accelerator> parse(const std::string& text) override { return parse_accelerator(text); }

    Status register_shortcut(const std::string& text) override {
        // The default error stands when the task never runs.
        Status result = fail("the main loop has ended");
        on_main([&] { result = do_register(text); });
        return result;
    }

    Status unregister_shortcut(const std::string& text) override {
        Status result = fail("the main loop has ended");
        on_main([&] { result = do_unregister(text); });
        return result;
    }

    // Always reports success; every grab is released on the main loop first.
    Status unregister_all() override {
        on_main([&] {
            for (const auto& g : grabs_) ungrab(g);
            grabs_.clear();
            if (dpy_) XFlush(dpy_);
        });
        return {};
    }

    // Key events handed in from elsewhere use the same matching; a release there is never treated
    // as a repeat.
    bool take_key(unsigned int keycode, unsigned int state, bool press) override {
        return press ? key_down(keycode, state) : key_up(keycode, false);
    }

    bool is_registered(const std::string& text) override {
        // Matching goes by the parsed accelerator, so "ctrl+keya" finds a shortcut registered as
        // "Control+KeyA".
        auto parsed = parse_accelerator(text);
        if (!parsed) return false;
        bool found = false;
        on_main([&] { found = find(*parsed) != grabs_.end(); });
        return found;
    }

private:
    // Runs the task on the main loop and waits. Its own status is dropped, so callers rely on
    // their defaults.
    void on_main(const std::function<void()>& task) { (void)app_.run_on_main_wait(task); }

    // Compares parsed accelerators, not text, so two spellings of one shortcut count as the same.
    std::vector<Grab>::iterator find(const Accelerator& acc) {
        return std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.accelerator == acc; });
    }

    Status do_register(const std::string& text) {
        auto parsed = parse_accelerator(text);
        if (!parsed) return fail("invalid shortcut: " + parsed.error());
        if (!dpy_) return fail("global shortcuts need an X11 display");
        // Checked before any X request, so a duplicate leaves the existing grab untouched.
        if (find(*parsed) != grabs_.end()) return fail("the shortcut " + text + " is already registered");
        Grab g;
        g.text = text;
        g.accelerator = *parsed;
        g.keycode = keycode_for(parsed->code);
        // Zero is the no-key result of `keycode_for`, not a real keycode.
        if (g.keycode == 0) return fail("the key " + parsed->code + " is not on this keyboard");
        g.mods = x_mods(parsed->modifiers);

        // Errors from the grabs are caught by GDK's trap instead of ending the program. XSync
        // makes the server report them before the trap is popped.
        gdk_x11_display_error_trap_push(gdk_);
        for (unsigned int locks : lock_combinations())
            XGrabKey(dpy_, g.keycode, g.mods | locks, root_, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        int error = gdk_x11_display_error_trap_pop(gdk_);
        if (error != 0) {
            // Some lock combinations may have been grabbed before one failed, so every combination
            // is released before failing.
            ungrab(g);
            XSync(dpy_, False);
            // BadAccess means another client already holds that key and modifier combination.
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
        return {};
    }

    void ungrab(const Grab& g) {
        gdk_x11_display_error_trap_push(gdk_);
        for (unsigned int locks : lock_combinations()) XUngrabKey(dpy_, g.keycode, g.mods | locks, root_);
        gdk_x11_display_error_trap_pop_ignored(gdk_);
    }

    // Every subset of the lock bits present, at most 8. With Caps Lock, Num Lock on Mod2 and no
    // Scroll Lock mask, this is {0, Lock, Mod2, Lock|Mod2}.
    std::vector<unsigned int> lock_combinations() const {
        std::vector<unsigned int> locks = {0};
        for (unsigned int bit : {static_cast<unsigned int>(LockMask), numlock_mask_, scrolllock_mask_}) {
            if (bit == 0) continue;
            std::size_t n = locks.size();
            for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
        }
        return locks;
    }

    // Alt and Super map to whichever X modifier the keyboard's modifier map gives them; Shift and
    // Control are fixed bits.
    unsigned int x_mods(std::uint32_t modifiers) const {
        unsigned int m = 0;
        if (modifiers & mod_shift) m |= ShiftMask;
        if (modifiers & mod_control) m |= ControlMask;
        if (modifiers & mod_alt) m |= alt_mask_;
        if (modifiers & mod_super) m |= super_mask_;
        return m;
    }

    void load_modifier_masks() {
        XModifierKeymap* map = XGetModifierMapping(dpy_);
        if (!map) return;
        // The modifier row that holds the keysym's keycode gives its mask: a key in row 4 gives 1
        // << 4, which is Mod2Mask. The result is zero when the keysym has no keycode or sits in no
        // row.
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
        // Alt and Super keep the Mod1 and Mod4 defaults when their left keys are not in the map.
        if (unsigned int m = mask_of(XK_Alt_L)) alt_mask_ = m;
        if (unsigned int m = mask_of(XK_Super_L)) super_mask_ = m;
        XFreeModifiermap(map);
        // A lock bit that is also Alt or Super would swallow the modifier itself.
        if (numlock_mask_ & (alt_mask_ | super_mask_ | ShiftMask | ControlMask)) numlock_mask_ = 0;
        if (scrolllock_mask_ & (alt_mask_ | super_mask_ | ShiftMask | ControlMask)) scrolllock_mask_ = 0;
    }

    void load_xkb_names() {
        XkbDescPtr desc = XkbGetMap(dpy_, 0, XkbUseCoreKbd);
        if (!desc) return;
        // Both key names and aliases are requested. Without names the map stays empty and every
        // key falls back to its evdev number.
        if (XkbGetNames(dpy_, XkbKeyNamesMask | XkbKeyAliasesMask, desc) == Success && desc->names &&
            desc->names->keys) {
            for (int code = desc->min_key_code; code <= desc->max_key_code; ++code) {
                // XKB names are at most XkbKeyNameLength bytes and not always NUL-terminated,
                // hence strnlen.
                std::string name(desc->names->keys[code].name, strnlen(desc->names->keys[code].name, XkbKeyNameLength));
                if (!name.empty()) xkb_codes_.emplace(name, static_cast<KeyCode>(code));
            }
            if (desc->names->key_aliases)
                for (int i = 0; i < desc->names->num_key_aliases; ++i) {
                    const XkbKeyAliasRec& a = desc->names->key_aliases[i];
                    std::string alias(a.alias, strnlen(a.alias, XkbKeyNameLength));
                    std::string real(a.real, strnlen(a.real, XkbKeyNameLength));
                    auto it = xkb_codes_.find(real);
                    // An alias takes its real key's keycode; `emplace` never overwrites a name
                    // already present.
                    if (it != xkb_codes_.end()) xkb_codes_.emplace(alias, it->second);
                }
        }
        XkbFreeKeyboard(desc, 0, True);
    }

    // Tries the XKB name first, so keyboards with other keycode layouts still work. Otherwise
    // KeyA, evdev 30, falls back to keycode 38, and a result above 255 gives 0.
    KeyCode keycode_for(const std::string& code) const {
        auto key = find_physical_key(code);
        if (!key) return 0;
        auto it = xkb_codes_.find(std::string(key->xkb_name));
        if (it != xkb_codes_.end()) return it->second;
        int fallback = key->evdev + 8;  // evdev keycodes, the usual server setup
        return fallback <= 255 ? static_cast<KeyCode>(fallback) : 0;
    }

    // Returning GDK_FILTER_REMOVE hides a handled event from GDK; anything that is not a shortcut
    // continues to it.
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Shortcuts*>(data);
        auto* ev = static_cast<XEvent*>(native);
        if (ev->type == GenericEvent && self->xi_opcode_ != 0 && ev->xcookie.extension == self->xi_opcode_) {
            // GDK has fetched the event's data for every filter by now.
            if (ev->xcookie.evtype != XI_RawKeyRelease || !ev->xcookie.data) return GDK_FILTER_CONTINUE;
            if (self->detectable_repeat_)
                self->key_up(static_cast<unsigned int>(static_cast<XIRawEvent*>(ev->xcookie.data)->detail), false);
            // Raw releases are swallowed whether or not one was acted on. Without detectable
            // auto-repeat they are not used, and the core release path handles repeats instead.
            return GDK_FILTER_REMOVE;
        }
        if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        // Only events reported for the root window come from the grabs; key events of the
        // program's own windows pass on.
        if (ev->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
        return self->on_key(ev->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
    }

    // A key release goes to whoever holds the keyboard then, which need not be us (a shortcut that ended
    // our own grab, say), and a key left down would take its next press for auto-repeat. Raw events reach
    // every client that asks, whatever grab is active.
    void watch_key_releases() {
        int event = 0, error = 0;
        if (!XQueryExtension(dpy_, "XInputExtension", &xi_opcode_, &event, &error)) return;
        // A first failure is retried once after announcing XInput 2.2. If both attempts fail,
        // `xi_opcode_` goes back to 0 and raw releases are ignored.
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
            // Selected for all master devices on the root window.
            XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
            XISelectEvents(dpy_, root_, &mask, 1);
            XSync(dpy_, False);
            if (gdk_x11_display_error_trap_pop(gdk_) == 0) return;
            // GDK without XInput 2 has not announced a version yet.
            int major = 2, minor = 2;
            gdk_x11_display_error_trap_push(gdk_);
            XIQueryVersion(dpy_, &major, &minor);
            gdk_x11_display_error_trap_pop_ignored(gdk_);
        }
        xi_opcode_ = 0;
    }

    bool on_key(const XKeyEvent& key) {
        if (key.type == KeyPress) return key_down(key.keycode, key.state);
        // The repeat check runs only when the server still sends releases between repeats.
        return key_up(key.keycode, !detectable_repeat_ && is_repeat_release(key));
    }

    bool key_down(unsigned int keycode, unsigned int state) {
        // Lock bits and pointer buttons are masked away, and the rest must equal the grab's mask
        // exactly, so Ctrl+Shift+KeyA does not fire a Ctrl+KeyA grab.
        const unsigned int relevant = ShiftMask | ControlMask | alt_mask_ | super_mask_;
        auto it = std::find_if(grabs_.begin(), grabs_.end(),
                               [&](const Grab& g) { return g.keycode == keycode && (state & relevant) == g.mods; });
        // An unmatched key is left for GDK.
        if (it == grabs_.end()) return false;
        if (it->down) return true;  // auto-repeat
        it->down = true;
        deliver(it->text, ShortcutState::pressed);
        return true;
    }

    // The modifiers may be up already when the key comes up.
    bool key_up(unsigned int keycode, bool repeat) {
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
        // Taking `text` by value keeps it alive if the handler erases the grab it came from.
        if (handler_) handler_(app_, text, state);
    }

    // Without detectable auto-repeat the server sends each repeat as a release and a press with the
    // same time stamp.
    bool is_repeat_release(const XKeyEvent& release) {
        // Only events already read, or readable without blocking, are considered; with none
        // queued, the release counts as real.
        if (XEventsQueued(dpy_, QueuedAfterReading) == 0) return false;
        XEvent next;
        XPeekEvent(dpy_, &next);
        // Peeking leaves the press in the queue. It then reaches `on_key` and is swallowed as
        // auto-repeat, since the grab is still down.
        return next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time;
    }

    App& app_;
    ShortcutHandler handler_;
    // Set from the server's answer in the constructor and consulted on each release.
    bool detectable_repeat_ = false;
    // The XInput extension's opcode; 0 disables raw release handling.
    int xi_opcode_ = 0;
    GdkDisplay* gdk_ = nullptr;
    Display* dpy_ = nullptr;
    ::Window root_ = 0;
    unsigned int numlock_mask_ = 0, scrolllock_mask_ = 0;
    unsigned int alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
    // XKB key names and aliases mapped to this keyboard's keycodes, filled once at construction.
    std::map<std::string, KeyCode> xkb_codes_;
    std::vector<Grab> grabs_;
};

}  // namespace

// Always makes a service; on a non-X11 display it registers nothing.
std::unique_ptr<X11ShortcutService> make_shortcut_service(App& app, ShortcutHandler handler) {
    return std::make_unique<X11Shortcuts>(app, std::move(handler));
}

}  // namespace bx::shell
