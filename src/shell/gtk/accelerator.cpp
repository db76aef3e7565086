/*
 * Turns accelerator texts into an Accelerator (modifier bits plus one key code) and holds the
 * table of physical keys the parser accepts. parse_accelerator splits the text on "+", trims each
 * token, and looks it up first among the modifier names, then among the key codes through
 * find_physical_key. Modifiers must come first and each only once, exactly one key must follow
 * them, and the first rule broken becomes the error text. Besides the code it is looked up by,
 * each table entry carries the key's XKB name and evdev code.
 */
#include "shell/gtk/accelerator.h"

#include <array>
#include <cctype>
#include <string>

#include "base/ascii.h"

namespace bx::shell {

// ----------------------------------------------------------------------------------------- key table

const std::vector<PhysicalKey>& physical_keys() {
    // Built on the first call, as a function-local static whose initialisation is thread-safe, and
    // kept for the whole run. Lookups scan it in order and compare codes case-insensitively, so no
    // two entries may differ only in letter case. Example: "KeyQ" has XKB name "AD01" and evdev
    // 16, so its X keycode under evdev keycodes is 24.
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
    return keys;
}

namespace {

// Strips whitespace from both ends without copying, so the result still points into the caller's
// text. An all-space token becomes empty, and the parser reports that as an empty part.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Compares case-insensitively against all twelve names, so "ctrl", "CTRL" and "Control" all give
// mod_control. "Cmd" and "Command" give mod_super, while "CommandOrControl" and "CmdOrCtrl" give
// mod_control. None of these names is also a key code, so trying modifiers first takes nothing
// away from the keys.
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

// A linear scan with case-insensitive comparison. The returned entry's string_views point into the
// static table, so they stay valid for the whole run. Example: "keys" finds the entry spelled
// "KeyS".
std::optional<PhysicalKey> find_physical_key(std::string_view code) {
    for (const auto& key : physical_keys())
        if (ascii_equal_ignore_case(key.code, code)) return key;
    return std::nullopt;
}

// Each pass takes the text from start up to the next "+", or to the end when none is left, so
// "Ctrl+Shift+KeyS" gives three tokens. A leading, trailing or doubled "+" makes an empty token
// and fails, so the plus sign is only ever a separator; a key is always named by its code, such as
// "Equal".
Result<Accelerator> parse_accelerator(std::string_view text) {
    // Checked first so that an empty or all-space text gets its own message instead of the
    // empty-part one.
    if (trim(text).empty()) return fail("the shortcut is empty");
    Accelerator acc;
    bool have_key = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t plus = text.find('+', start);
        // For the last token the length is npos, which substr clamps to the rest of the text.
        std::string_view token = trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (token.empty()) return fail("an empty part between \"+\" signs");
        if (auto bit = modifier_of(token)) {
            if (have_key) return fail("the modifier \"" + std::string(token) + "\" comes after the key");
            // The test is on the bit, not the name, so two names for one modifier collide:
            // "Ctrl+Control+KeyA" fails as given twice.
            if (acc.modifiers & *bit) return fail("the modifier \"" + std::string(token) + "\" is given twice");
            acc.modifiers |= *bit;
        } else if (auto key = find_physical_key(token)) {
            // acc.code already holds the first key in the table's spelling, so "KeyA+KeyB" names
            // both keys in the error.
            if (have_key) return fail("more than one key (\"" + acc.code + "\" and \"" + std::string(token) + "\")");
            // Stores the table's spelling rather than the token, so "ctrl+keys" gives the code
            // "KeyS", and later comparisons such as is_plain_escape only ever see one form.
            acc.code = std::string(key->code);
            have_key = true;
        } else {
            return fail("unknown key \"" + std::string(token) + "\"");
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    // Reached when there are only modifiers, e.g. "Ctrl+Shift".
    if (!have_key) return fail("no key after the modifiers");
    return acc;
}

}  // namespace bx::shell
