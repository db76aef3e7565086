/*
 * Runs jobs on detached worker threads that are added only when no worker is idle, up to 64, and
 * runs delayed jobs through one timer thread that hands each due job to the same pool. Both kinds
 * of thread hold the shared `State`, so it outlives the `Workers` object while any of them runs.
 * No thread ever exits.
 */
#include "shell/gtk/workers.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace bx::shell {

namespace {
// Far above what the program ever runs at once; beyond it jobs queue instead of adding threads.
constexpr int max_workers = 64;
}  // namespace

struct Workers::State : std::enable_shared_from_this<Workers::State> {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    int threads = 0;
    int idle = 0;

    std::mutex tm;
    std::condition_variable tcv;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
    bool timer_thread = false;

    void post(std::function<void()> job) {
        bool grow = false;
        {
            std::lock_guard lock(m);
            jobs.push_back(std::move(job));
            // Busy workers trigger a new thread; past the cap the job simply waits in the queue
            // for the next free worker.
            if (idle == 0 && threads < max_workers) {
                ++threads;
                grow = true;
            }
        }
        if (grow) {
            try {
                std::thread([self = shared_from_this()] { self->work(); }).detach();
            } catch (const std::system_error& e) {
                std::lock_guard lock(m);
                --threads;
                std::fprintf(stderr, "worker thread: %s\n", e.what());
            }
        }
        cv.notify_one();
    }

    void work() {
        std::unique_lock lock(m);
        for (;;) {
            // Counting itself idle before waiting lets `post` reuse this worker instead of
            // starting another.
            ++idle;
            cv.wait(lock, [this] { return !jobs.empty(); });
            --idle;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // destroy captures outside the lock
            lock.lock();
        }
    }

    void time() {
        std::unique_lock lock(tm);
        for (;;) {
            if (timers.empty()) {
                tcv.wait(lock);
                continue;
            }
            auto due = timers.begin()->first;
            if (std::chrono::steady_clock::now() < due) {
                // A sooner timer added meanwhile notifies `tcv`, so the loop rechecks the earliest
                // entry.
                tcv.wait_until(lock, due);
                continue;
            }
            auto job = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            // `tm` is released before `post` takes `m`, so the two locks are never held together
            // and `spawn_after` is not blocked.
            lock.unlock();
            post(std::move(job));
            lock.lock();
        }
    }
};

Workers::Workers() : state_(std::make_shared<State>()) {}

// Detached workers may still be inside a job: they hold the state until they end.
Workers::~Workers() = default;

void Workers::spawn(std::function<void()> job) { state_->post(std::move(job)); }

void Workers::spawn_after(std::chrono::milliseconds delay, std::function<void()> job) {
    auto s = state_;
    {
        std::lock_guard lock(s->tm);
        s->timers.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
        // The timer thread is started once, on the first delayed job.
        if (!s->timer_thread) {
            s->timer_thread = true;
            std::thread([s] { s->time(); }).detach();
        }
    }
    s->tcv.notify_one();
}

}  // namespace bx::shell
