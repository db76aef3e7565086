// Desktop notifications: a short message shown beside whatever the user is doing, for what Brevix must
// tell without a window of its own (a shortcut that could not be set up at login). The real one speaks
// to the desktop's notification service; tests use a fake.
//
// Until the platform seam carries it among the shell's services, the program registers it as shared
// state (`app.state<shell::Notifier>()`).
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace bx::shell {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Main thread; does not wait for the desktop. `on_click` runs on the main thread when the user clicks
    // the notification (maybe never); `done` runs there exactly once, with an error when no notification
    // service took it.
    virtual void notify(const std::string& title, const std::string& text, std::function<void()> on_click,
                        std::function<void(Status)> done) = 0;
};

}  // namespace bx::shell
