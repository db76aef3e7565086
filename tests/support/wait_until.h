// Waiting for a condition with a generous deadline instead of a fixed sleep: `done` is asked again after
// each `step` (say, one turn of the GLib main context) and a short pause, until it holds or time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace bx::testing {

inline bool wait_until(const std::function<bool()>& done, const std::function<void()>& step = {},
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        if (step) step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace bx::testing
