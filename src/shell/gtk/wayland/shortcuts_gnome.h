// The global shortcut on GNOME without the GlobalShortcuts portal (before GNOME 48): Brevix keeps a
// custom keybinding of GNOME's settings daemon, named "Brevix", at a path of its own
// (.../media-keys/custom-keybindings/brevix/), whose command is capture_words' (the capture starter); the key
// starts a capture in the running instance, or starts Brevix to capture. The entry is written, changed
// and removed with the setting through GSettings (org.gnome.settings-daemon.plugins.media-keys
// `custom-keybindings` and the relocatable `...custom-keybinding` at our path); entries the user made are
// never touched, ours being known by its path.
//
// Quitting leaves the entry in place: it still works through "--capture" while Brevix is not running,
// as a desktop shortcut does. Disabling the shortcut (unregistering it) removes it.
//
// Status: desktop_binding, the detail saying where GNOME's settings show it. Does not: bind plain Escape
// (see desktop_shortcuts.h). Cannot: tell whether GNOME could take the key (another binding may hold it),
// or report presses and releases (the key runs a command), or work where GNOME's schemas are missing.
#pragma once

#include <memory>
#include <string>

#include "shell/gtk/wayland/desktop_shortcuts.h"

namespace bx::shell {

inline constexpr const char* gnome_keybindings_schema = "org.gnome.settings-daemon.plugins.media-keys";
inline constexpr const char* gnome_keybinding_schema = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
inline constexpr const char* gnome_keybinding_path =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/brevix/";
inline constexpr const char* gnome_keybinding_place =
    "Settings › Keyboard › View and Customize Shortcuts › Custom Shortcuts › Brevix";

// `command`: what the binding runs (capture_words).
std::unique_ptr<DesktopShortcuts> make_gnome_shortcuts(AcceleratorParser parser, std::vector<std::string> command);

// Whether GNOME's keybinding schemas are installed.
bool gnome_keybindings_available();

}  // namespace bx::shell
