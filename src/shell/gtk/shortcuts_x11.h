// Global shortcuts on X11: a passive key grab (XGrabKey) on the root window of GDK's display for the
// modifiers with every combination of CapsLock, NumLock and ScrollLock, so a lock key never kills the
// shortcut. A combination another client holds fails with a clear text instead of staying silent.
// Detectable auto-repeat is switched on and a held key reports one press. Presses and releases are
// delivered on the main thread. Cannot: grab under Wayland (keys reach us only while one of our XWayland
// windows has the focus), or tell which program holds a refused combination.
//
// Accelerator texts are tokens joined by "+": modifiers (Control/Ctrl, Shift, Alt/Option,
// Super/Meta/Win/Cmd/Command; any letter case) then one key named by its physical key code as pages see
// it in KeyboardEvent.code ("Backquote", "KeyS", "Digit1", "F9", "PrintScreen", "Numpad1", …). The
// code names the key's place on the keyboard, so a shortcut stays on the same key in every layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/services.h"

namespace bx::shell {

// While a keyboard grab of ours is active (the screen overlays'), the passive grabs do not fire: the keys
// that reach our windows are offered here too, so the shortcuts keep working.
class X11ShortcutService : public ShortcutService {
public:
    // Main thread. True when the key is a registered shortcut: it has been handled as if its passive grab
    // had fired, and goes no further. `state` is the X modifier mask.
    virtual bool take_key(unsigned int keycode, unsigned int state, bool press) = 0;
};

// Pure; the error says what is wrong with the text.
Result<Accelerator> parse_accelerator(std::string_view text);

struct PhysicalKey {
    std::string_view code;      // KeyboardEvent.code
    std::string_view xkb_name;  // XKB key name, e.g. "TLDE"
    int evdev;                  // Linux input event code; the X keycode is evdev + 8 under evdev keycodes
};

// Every key the parser knows.
const std::vector<PhysicalKey>& physical_keys();
std::optional<PhysicalKey> find_physical_key(std::string_view code);  // case-insensitive

}  // namespace bx::shell
