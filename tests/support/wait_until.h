// The one poll of the native tests: a condition checked until it holds or a deadline passes, for tests that
// watch another thread, another process or the X server.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace bx::testing {

// Sanitizer builds run several times slower: BX_TEST_TIME_SCALE (scripts/sanitize.sh sets it) stretches
// every deadline instead of each test guessing its own.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds d) {
    const char* text = std::getenv("BX_TEST_TIME_SCALE");
    const long factor = text ? std::strtol(text, nullptr, 10) : 1;
    return factor > 1 ? d * factor : d;
}

struct WaitOptions {
    std::chrono::milliseconds deadline = std::chrono::seconds(20);  // scaled
    std::chrono::milliseconds interval = std::chrono::milliseconds(20);
    // Runs before each check (a pass of a main loop, say) and answers whether it did any work; after
    // work the next check follows without the pause.
    std::function<bool()> step{};
};

// True once `done` holds; false when the deadline passed first.
inline bool wait_until(const std::function<bool()>& done, const WaitOptions& options = {}) {
    const auto until = std::chrono::steady_clock::now() + scaled(options.deadline);
    for (;;) {
        const bool busy = options.step && options.step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        if (!busy) std::this_thread::sleep_for(options.interval);
    }
}

}  // namespace bx::testing
