// Drives a running shell from a worker thread, for tests of real windows: `drive` runs while the loop
// runs and answers "" when all went well, or what went wrong, which is kept in `error` and ends the loop
// with 2. A safety net ends the loop with 3 should the driver get stuck.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "shell/shell.h"

namespace bx::testing {

// The answer is set once `drive` has returned. Workers are detached: a driver that goes on calling into the
// shell after the loop has ended must be waited for before the shell goes.
inline std::shared_ptr<std::atomic<bool>> spawn_driver(shell::App& app, std::mutex& m, std::string& error,
                                                       std::function<std::string()> drive) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    app.spawn_after(std::chrono::seconds(150), [&app] { app.exit(3); });
    app.spawn([&app, &m, &error, finished, drive = std::move(drive)] {
        std::string err = drive();
        if (!err.empty()) {
            {
                std::lock_guard lock(m);
                error = std::move(err);
            }
            app.exit(2);
        }
        finished->store(true);
    });
    return finished;
}

}  // namespace bx::testing
