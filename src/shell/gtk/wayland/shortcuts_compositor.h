// The global shortcut where the desktop binds keys only in its own configuration: sway and the other
// wlroots compositors, which offer no GlobalShortcuts portal. Brevix cannot take the key there, so the
// status is user_binding and its detail the exact text to add: for sway, the `bindsym` line of the
// setting that runs the capture command (capture_words); elsewhere, the command to bind the shortcut to.
// Registering keeps the setting for that text and touches nothing of the desktop's.
//
// Does not: bind plain Escape (see desktop_shortcuts.h). Cannot: see whether the user added the binding,
// or report presses and releases (the binding runs a command).
#pragma once

#include <memory>
#include <string>

#include "shell/gtk/wayland/desktop_shortcuts.h"

namespace bx::shell {

enum class Compositor { sway, other };

// `command`: what the binding runs (capture_words).
std::unique_ptr<DesktopShortcuts> make_compositor_shortcuts(AcceleratorParser parser, std::vector<std::string> command,
                                                            Compositor compositor);

}  // namespace bx::shell
