// The shortcut setting ("Control+Backquote": modifiers, then a physical key named as KeyboardEvent.code
// names it) written in the forms that other programs read: the freedesktop shortcuts trigger (the
// GlobalShortcuts portal), GNOME's accelerator, and a sway `bindsym` line. Pure functions.
//
// Those forms name keys by keysym, not by place: the key's name here is the symbol the US layout puts on
// the physical key's first level ("Backquote" is "grave", "KeyS" is "s", "Numpad7" is "KP_Home"), so on
// another layout the desktop may bind the key that carries that symbol instead. Keys the US layout leaves
// empty (IntlYen, IntlRo, F19, F24) have no form here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/services.h"

namespace bx::shell {

// The US layout's first-level keysym name of the key, or nothing.
std::optional<std::string_view> us_keysym(std::string_view code);

// "CTRL+SHIFT+ALT+LOGO+grave" (freedesktop shortcuts syntax; the modifiers the accelerator has).
Result<std::string> portal_trigger(const Accelerator& accelerator);
// "<Control><Shift><Alt><Super>grave".
Result<std::string> gnome_accelerator(const Accelerator& accelerator);
// "Ctrl+Shift+Alt+Mod4+grave", sway's (and i3's) `bindsym` key form.
Result<std::string> sway_keys(const Accelerator& accelerator);

// What a desktop binding runs to capture, for the program at `program`: the capture starter beside it
// ("brevix-capture", which hands over without loading the program's libraries) where it is there to
// run, else the program itself with "--capture".
std::vector<std::string> capture_words(const std::string& program);

// That command as one line: the program quoted, a flag as it is ("'/opt/My Brevix/brevix' --capture").
// POSIX shell quoting, which GLib's g_shell_parse_argv (GNOME's custom keybindings) reads the same way.
std::string capture_command(const std::vector<std::string>& words);

// "bindsym Ctrl+grave exec '/usr/bin/brevix-capture'": one line of sway's configuration. Fails for a
// key without a name, and for a command that sway's own reading of the line would change (a backslash, a
// "$", a control character): the user then binds the key to the command by hand.
Result<std::string> sway_binding_line(const Accelerator& accelerator, const std::vector<std::string>& command);

}  // namespace bx::shell
