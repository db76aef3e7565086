// Accelerator texts, the same on every platform: tokens joined by "+", modifiers (Control/Ctrl, Shift,
// Alt/Option, Super/Meta/Win/Cmd/Command; any letter case) then one key named by its physical key code as
// pages see it in KeyboardEvent.code ("Backquote", "KeyS", "Digit1", "F9", "PrintScreen", "Numpad1", …).
// The code names the key's place on the keyboard, so a shortcut stays on the same key in every layout.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/services.h"

namespace bx::shell {

// Pure; the error says what is wrong with the text.
Result<Accelerator> parse_accelerator(std::string_view text);

// Plain Escape: a capture registers it while its overlay shows, so it is never the program's shortcut,
// and a desktop-wide Escape is never set up.
inline bool is_plain_escape(const Accelerator& accelerator) {
    return accelerator.modifiers == 0 && accelerator.code == "Escape";
}

struct PhysicalKey {
    std::string_view code;      // KeyboardEvent.code
    std::string_view xkb_name;  // XKB key name, e.g. "TLDE"
    int evdev;                  // Linux input event code; the X keycode is evdev + 8 under evdev keycodes
};

// Every key the parser knows.
const std::vector<PhysicalKey>& physical_keys();
std::optional<PhysicalKey> find_physical_key(std::string_view code);  // case-insensitive

}  // namespace bx::shell
