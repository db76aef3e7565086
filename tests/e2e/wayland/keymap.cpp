/*
 * Wraps an xkbcommon context, keymap and state built for evdev rules, the pc105 model and the "us"
 * layout, and translates between test key names and evdev key codes. code() rewrites a name
 * through keysym_name, resolves it to a key symbol and scans the keymap for a key producing it;
 * text() serializes the keymap; update() feeds presses and releases into the shared state and
 * reports the resulting modifiers. If construction fails, the later members stay null and each
 * method checks them.
 */
#include "keymap.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace bx::wayland {

namespace {

// Keyboard shortcut and KeyboardEvent.code spellings of keys whose key symbol is named otherwise.
constexpr std::pair<std::string_view, std::string_view> aliases[] = {
    {"Control", "Control_L"}, {"Ctrl", "Control_L"},  {"Shift", "Shift_L"}, {"Alt", "Alt_L"},   {"Super", "Super_L"},
    {"Meta", "Super_L"},      {"Backquote", "grave"}, {"Enter", "Return"},  {"Space", "space"}, {"Esc", "Escape"},
};

// Aliases are tried first, then code spellings, e.g. "KeyA" becomes "a" and "Digit1" becomes "1";
// "Keya" fails the upper-case test and passes through unchanged.
std::string keysym_name(std::string_view name) {
    for (const auto& [alias, sym] : aliases)
        if (name == alias) return std::string(sym);
    // "KeyA" and "Digit1" as KeyboardEvent.code writes them.
    if (name.size() == 4 && name.starts_with("Key") && std::isupper(static_cast<unsigned char>(name[3])))
        return std::string(1, char(std::tolower(static_cast<unsigned char>(name[3]))));
    if (name.size() == 6 && name.starts_with("Digit")) return std::string(1, name[5]);
    return std::string(name);
}

}  // namespace

Keymap::Keymap() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {
    if (!context_) return;
    const xkb_rule_names names{.rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
    keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap_) state_ = xkb_state_new(keymap_);
}

Keymap::~Keymap() {
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::optional<std::uint32_t> Keymap::code(std::string_view name) const {
    if (!keymap_) return std::nullopt;
    const std::string sym_name = keysym_name(name);
    xkb_keysym_t sym = xkb_keysym_from_name(sym_name.c_str(), XKB_KEYSYM_NO_FLAGS);
    // A second, case-insensitive lookup lets spellings such as "escape" still resolve.
    if (sym == XKB_KEY_NoSymbol) sym = xkb_keysym_from_name(sym_name.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
    if (sym == XKB_KEY_NoSymbol) return std::nullopt;
    // Only layout 0, level 0 of keys with exactly one symbol are compared, so a shifted symbol
    // like "A" is not found; the lowest matching key code wins.
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_); ++kc) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, 0, &syms);
        if (n == 1 && syms[0] == sym) return kc - 8;  // XKB key codes are evdev codes plus 8
    }
    return std::nullopt;
}

std::string Keymap::text() const {
    // The string is allocated with malloc, hence free; a missing keymap gives an empty text.
    char* s = keymap_ ? xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string out = s ? s : "";
    std::free(s);
    return out;
}

Modifiers Keymap::update(std::uint32_t code, bool down) {
    if (!state_) return {};
    // Callers pass evdev codes, so 8 is added back to get the XKB key code.
    xkb_state_update_key(state_, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    return {
        .depressed = xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
        .latched = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
        .locked = xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
        .group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE),
    };
}

}  // namespace bx::wayland
