// Key names as the tests write them ("Escape", "Control", "grave", "Backquote", "KeyA") turned into the
// evdev key codes input injection sends, and the modifier state a virtual keyboard reports with them.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::wayland {

struct Modifiers {
    std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;
};

// The default keymap (evdev rules, "us" layout): the one a headless compositor starts with.
class Keymap {
public:
    Keymap();
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    ~Keymap();

    bool ok() const { return keymap_ != nullptr; }
    // The evdev code of the key whose first level gives the named key symbol; accelerator and
    // KeyboardEvent.code spellings are taken too.
    std::optional<std::uint32_t> code(std::string_view name) const;
    // The keymap in the XKB text format, for a virtual keyboard to announce.
    std::string text() const;
    // Follows a press or release and answers the modifiers after it.
    Modifiers update(std::uint32_t code, bool down);

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
};

}  // namespace bx::wayland
