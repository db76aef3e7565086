// A GLib error as the text Brevix shows: the message without the D-Bus error name GDBus puts in front of a
// remote error. Takes the error and frees it.
#pragma once

#include <gio/gio.h>

#include <string>

namespace bx::shell {

inline std::string take_error_text(GError* error) {
    if (!error) return "unknown error";
    g_dbus_error_strip_remote_error(error);
    std::string text = error->message;
    g_error_free(error);
    return text;
}

}  // namespace bx::shell
