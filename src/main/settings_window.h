// The one settings window, label "settings": brought forward when it exists, else built.
#pragma once

#include <optional>
#include <string>

#include "app/window_labels.h"
#include "shell/shell.h"

namespace bx {

// Main thread. With a tab, an existing page switches to it through `__bxTab`; a new one starts on it
// ("index.html#<tab>"). A failed build writes "settings window: {}\n" to standard error. A live shortcut
// that is not active is tried again first.
void open_settings_window(shell::App& app, const std::optional<std::string>& tab = std::nullopt);

shell::WindowOptions settings_window_options(const std::optional<std::string>& tab);

}  // namespace bx
