// The global shortcut's registration and the handlers of shortcut, menu, window and second-start events
// (declared in main/handlers.h).
#pragma once

#include <string>
#include <string_view>

#include "main/handlers.h"

namespace bx {

// Makes the text the one global shortcut: parse ("invalid shortcut \"{}\": {}" when refused, nothing
// changed), unregister everything, register. Main thread.
Status register_shortcut(shell::App& app, const std::string& text);

// The application-menu action of an id, or the editor action it forwards ("m-zoom-in" -> "zoom-in").
std::string menu_forward_script(std::string_view action);

}  // namespace bx
