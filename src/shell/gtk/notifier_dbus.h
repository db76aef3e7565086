// Desktop notifications through the freedesktop notification service (org.freedesktop.Notifications on
// the session bus). The message is sent without waiting for the answer; a click on the notification (its
// default action) comes back through the service's ActionInvoked signal. Does: title, plain text (markup
// characters are escaped, since servers may read body markup), the desktop entry hint, a click. Cannot:
// show anything where no notification service runs (the caller is told and falls back), or tell whether
// the user saw it.
#pragma once

#include <memory>
#include <string>

#include "shell/services.h"

namespace bx::shell {

// `desktop_entry`: the program's desktop file name without ".desktop", for the server's icon and name.
std::unique_ptr<Notifier> make_dbus_notifier(std::string app_name, std::string desktop_entry);

}  // namespace bx::shell
