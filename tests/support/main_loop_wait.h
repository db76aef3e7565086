// wait_until with the thread's default GLib main context served between checks, for tests whose events
// (X input, selection requests, socket sources, dialogs) arrive through that loop.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

#include "support/wait_until.h"

namespace bx::testing {

inline bool pump_until(const std::function<bool()>& done, WaitOptions options = {}) {
    options.interval = std::chrono::milliseconds(2);
    options.step = [] { return g_main_context_iteration(nullptr, FALSE) != FALSE; };
    return wait_until(done, options);
}

// Serves the loop for a while, so that what is due in that time happens.
inline void pump_for(std::chrono::milliseconds time) {
    (void)pump_until([] { return false; }, {.deadline = time});
}

}  // namespace bx::testing
