/*
 * Turns a shortcut setting (modifier bits plus a key named by its KeyboardEvent.code) into text
 * forms that desktops read, and builds the command a desktop binding runs. The key is looked up in
 * a fixed table of US keysyms. `join` then prefixes the modifier names from one column of
 * `modifier_names`, and each public form chooses only the column and the separator. On the command
 * side, `capture_words` picks what to run, `capture_command` quotes it as one shell line, and
 * `sway_binding_line` joins keys and command after refusing words that sway's own config parsing
 * would rewrite.
 */
#include "shell/gtk/wayland/accelerator_forms.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

namespace bx::shell {
namespace {

// KeyboardEvent.code -> the US layout's first-level keysym (xkeyboard-config, evdev rules, pc105).
constexpr std::array<std::pair<std::string_view, std::string_view>, 128> us_keysyms = {{
    {"Escape", "Escape"},
    {"Digit1", "1"},
    {"Digit2", "2"},
    {"Digit3", "3"},
    {"Digit4", "4"},
    {"Digit5", "5"},
    {"Digit6", "6"},
    {"Digit7", "7"},
    {"Digit8", "8"},
    {"Digit9", "9"},
    {"Digit0", "0"},
    {"Minus", "minus"},
    {"Equal", "equal"},
    {"Backspace", "BackSpace"},
    {"Tab", "Tab"},
    {"KeyQ", "q"},
    {"KeyW", "w"},
    {"KeyE", "e"},
    {"KeyR", "r"},
    {"KeyT", "t"},
    {"KeyY", "y"},
    {"KeyU", "u"},
    {"KeyI", "i"},
    {"KeyO", "o"},
    {"KeyP", "p"},
    {"BracketLeft", "bracketleft"},
    {"BracketRight", "bracketright"},
    {"Enter", "Return"},
    {"KeyA", "a"},
    {"KeyS", "s"},
    {"KeyD", "d"},
    {"KeyF", "f"},
    {"KeyG", "g"},
    {"KeyH", "h"},
    {"KeyJ", "j"},
    {"KeyK", "k"},
    {"KeyL", "l"},
    {"Semicolon", "semicolon"},
    {"Quote", "apostrophe"},
    {"Backquote", "grave"},
    {"Backslash", "backslash"},
    {"KeyZ", "z"},
    {"KeyX", "x"},
    {"KeyC", "c"},
    {"KeyV", "v"},
    {"KeyB", "b"},
    {"KeyN", "n"},
    {"KeyM", "m"},
    {"Comma", "comma"},
    {"Period", "period"},
    {"Slash", "slash"},
    {"NumpadMultiply", "KP_Multiply"},
    {"Space", "space"},
    {"CapsLock", "Caps_Lock"},
    {"F1", "F1"},
    {"F2", "F2"},
    {"F3", "F3"},
    {"F4", "F4"},
    {"F5", "F5"},
    {"F6", "F6"},
    {"F7", "F7"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F10", "F10"},
    {"NumLock", "Num_Lock"},
    {"ScrollLock", "Scroll_Lock"},
    {"Numpad7", "KP_Home"},
    {"Numpad8", "KP_Up"},
    {"Numpad9", "KP_Prior"},
    {"NumpadSubtract", "KP_Subtract"},
    {"Numpad4", "KP_Left"},
    {"Numpad5", "KP_Begin"},
    {"Numpad6", "KP_Right"},
    {"NumpadAdd", "KP_Add"},
    {"Numpad1", "KP_End"},
    {"Numpad2", "KP_Down"},
    {"Numpad3", "KP_Next"},
    {"Numpad0", "KP_Insert"},
    {"NumpadDecimal", "KP_Delete"},
    {"IntlBackslash", "less"},
    {"F11", "F11"},
    {"F12", "F12"},
    {"Convert", "Henkan_Mode"},
    {"KanaMode", "Hiragana_Katakana"},
    {"NonConvert", "Muhenkan"},
    {"NumpadEnter", "KP_Enter"},
    {"NumpadDivide", "KP_Divide"},
    {"PrintScreen", "Print"},
    {"Home", "Home"},
    {"ArrowUp", "Up"},
    {"PageUp", "Prior"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"End", "End"},
    {"ArrowDown", "Down"},
    {"PageDown", "Next"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
    {"AudioVolumeMute", "XF86AudioMute"},
    {"AudioVolumeDown", "XF86AudioLowerVolume"},
    {"AudioVolumeUp", "XF86AudioRaiseVolume"},
    {"Power", "XF86PowerOff"},
    {"NumpadEqual", "KP_Equal"},
    {"Pause", "Pause"},
    {"NumpadComma", "KP_Decimal"},
    {"Lang1", "Hangul"},
    {"Lang2", "Hangul_Hanja"},
    {"ContextMenu", "Menu"},
    {"BrowserBack", "XF86Back"},
    {"BrowserForward", "XF86Forward"},
    {"MediaTrackNext", "XF86AudioNext"},
    {"MediaPlayPause", "XF86AudioPlay"},
    {"MediaTrackPrevious", "XF86AudioPrev"},
    {"MediaStop", "XF86AudioStop"},
    {"BrowserHome", "XF86HomePage"},
    {"BrowserRefresh", "XF86Reload"},
    {"F13", "XF86Tools"},
    {"F14", "XF86Launch5"},
    {"F15", "XF86Launch6"},
    {"F16", "XF86Launch7"},
    {"F17", "XF86Launch8"},
    {"F18", "XF86Launch9"},
    {"F20", "XF86AudioMicMute"},
    {"F21", "XF86TouchpadToggle"},
    {"F22", "XF86TouchpadOn"},
    {"F23", "XF86TouchpadOff"},
    {"BrowserSearch", "XF86Search"},
    {"LaunchMail", "XF86Mail"},
}};

// One modifier bit with its spelling in each of the three forms; `join` picks the column through a
// pointer to a member.
struct ModifierNames {
    std::uint32_t bit;
    std::string_view portal, gnome, sway;
};
// In the order the settings page writes them.
constexpr ModifierNames modifier_names[] = {
    {mod_control, "CTRL", "<Control>", "Ctrl"},
    {mod_shift, "SHIFT", "<Shift>", "Shift"},
    {mod_alt, "ALT", "<Alt>", "Alt"},
    {mod_super, "LOGO", "<Super>", "Mod4"},
};

// A code missing from the table (for example "IntlYen" or "F19") fails here, so every form fails
// for such a key rather than producing a trigger with no key in it.
Result<std::string_view> key_name(const Accelerator& accelerator) {
    if (auto name = us_keysym(accelerator.code)) return *name;
    return fail("the key " + accelerator.code + " has no name that the desktop's shortcut settings read");
}

// Each modifier's name, then the key's; `separator` after every modifier.
Result<std::string> join(const Accelerator& accelerator, std::string_view ModifierNames::*name,
                         std::string_view separator) {
    // The key is resolved first, so an unnamed key fails before any modifier text is built.
    auto key = key_name(accelerator);
    if (!key) return fail(key.error());
    std::string out;
    // Modifiers come out in table order, whatever order the user typed them in: Shift and Control
    // give "CTRL+SHIFT+grave" for the portal.
    for (const auto& m : modifier_names) {
        if (!(accelerator.modifiers & m.bit)) continue;
        out += m.*name;
        out += separator;
    }
    // With no modifier bit set the result is the key name alone, for example "grave".
    return out + std::string(*key);
}

}  // namespace

// Linear scan over the 128 entries with an exact, case-sensitive match, so "keyq" finds nothing
// while "KeyQ" gives "q".
std::optional<std::string_view> us_keysym(std::string_view code) {
    for (const auto& [c, sym] : us_keysyms)
        if (c == code) return sym;
    return std::nullopt;
}

Result<std::string> portal_trigger(const Accelerator& accelerator) {
    return join(accelerator, &ModifierNames::portal, "+");
}

// The separator is empty because GNOME's angle brackets already delimit each modifier:
// Control+Shift+Backquote gives "<Control><Shift>grave".
Result<std::string> gnome_accelerator(const Accelerator& accelerator) {
    return join(accelerator, &ModifierNames::gnome, "");
}

Result<std::string> sway_keys(const Accelerator& accelerator) { return join(accelerator, &ModifierNames::sway, "+"); }

// Single quotes hold everything but a single quote, which closes them, stands in double quotes and
// reopens them ('"'"'): no backslash, which sway's reading of its configuration would take as an escape.
std::string capture_command(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        // A word goes unquoted only when it is not the first and consists only of ASCII letters,
        // digits and '-', as "--capture" does. The first word (the program) is therefore always
        // quoted, and an empty word becomes '' so that it still counts as a word.
        const bool bare = !out.empty() && !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        // The space goes before each word after the first, so the line has no leading or trailing
        // space.
        if (!out.empty()) out += ' ';
        if (bare) {
            out += word;
            continue;
        }
        out += '\'';
        for (char c : word) {
            // For example, it's becomes 'it'"'"'s': the quote closes, a double-quoted single quote
            // follows, and the quote reopens.
            if (c == '\'') out += "'\"'\"'";
            else out += c;
        }
        out += '\'';
    }
    return out;
}

std::vector<std::string> capture_words(const std::string& program) {
    // Everything up to and including the last '/' is kept, so "/usr/bin/brevix" gives
    // "/usr/bin/brevix-capture". With no '/', rfind's npos plus one wraps to 0 and the starter is
    // the bare name.
    const std::string starter = program.substr(0, program.rfind('/') + 1) + "brevix-capture";
    // The starter is used only when the program path is absolute and this process may execute the
    // starter. A relative path, or a missing or non-executable starter, falls back to the program
    // with "--capture".
    if (program.starts_with('/') && ::access(starter.c_str(), X_OK) == 0) return {starter};
    return {program, "--capture"};
}

Result<std::string> sway_binding_line(const Accelerator& accelerator, const std::vector<std::string>& command) {
    // Keys are checked first, so a key without a name fails before any word of the command is
    // examined.
    auto keys = sway_keys(accelerator);
    if (!keys) return fail(keys.error());
    // sway unescapes backslashes and expands "$name" in its configuration, quotes or not.
    for (const auto& word : command) {
        // Every word of the command is checked, not only the program. Rejected are backslash, '$',
        // control bytes below 0x20 and DEL, since single quotes do not stop sway from acting on
        // them.
        const bool unsafe = std::any_of(word.begin(), word.end(), [](char c) {
            return c == '\\' || c == '$' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (unsafe)
            return fail("the path of the program (" + word + ") has characters that sway's configuration would change");
    }
    // Control+Backquote with {"/usr/bin/brevix", "--capture"} gives "bindsym Ctrl+grave exec
    // '/usr/bin/brevix' --capture".
    return "bindsym " + *keys + " exec " + capture_command(command);
}

}  // namespace bx::shell
