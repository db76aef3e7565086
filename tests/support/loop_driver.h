// Drives a running shell from a worker thread, for tests of real windows: `drive` runs while the loop
// runs and answers "" when all went well, or what went wrong, which is kept in `error` and ends the loop
// with 2. A safety net ends the loop with 3 should the driver get stuck.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "shell/shell.h"

namespace bx::testing {

inline void spawn_driver(shell::App& app, std::mutex& m, std::string& error, std::function<std::string()> drive) {
    app.spawn_after(std::chrono::seconds(150), [&app] { app.exit(3); });
    app.spawn([&app, &m, &error, drive = std::move(drive)] {
        std::string err = drive();
        if (err.empty()) return;
        {
            std::lock_guard lock(m);
            error = std::move(err);
        }
        app.exit(2);
    });
}

}  // namespace bx::testing
