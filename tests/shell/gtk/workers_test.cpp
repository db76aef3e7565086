// The worker pool grows so blocking jobs never starve the others, and timers fire in due order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shell/gtk/workers.h"

namespace {

using namespace std::chrono_literals;

TEST(Workers, JobsThatBlockUntilAllRunDoNotStarve) {
    bx::shell::Workers workers;
    constexpr int jobs = 48;
    std::mutex m;
    std::condition_variable cv;
    int started = 0, finished = 0;
    for (int i = 0; i < jobs; ++i) {
        workers.spawn([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            // Each job waits for every other one to have started.
            if (cv.wait_for(lock, 20s, [&] { return started == jobs; })) ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return finished == jobs; })) << started << " started";
}

TEST(Workers, TimersFireInDueOrderWithoutHoldingAWorker) {
    bx::shell::Workers workers;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> order;
    auto record = [&](int v) {
        return [&, v] {
            std::lock_guard lock(m);
            order.push_back(v);
            cv.notify_all();
        };
    };
    workers.spawn_after(600ms, record(3));
    workers.spawn_after(200ms, record(1));
    workers.spawn_after(400ms, record(2));
    workers.spawn(record(0));  // runs at once although three timers wait
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
