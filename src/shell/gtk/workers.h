// Worker pool and timers of the shell. The pool grows with demand (a new thread whenever every worker is
// busy, up to a generous cap), so jobs that block for long (downloads, encodes, waits on the main thread)
// never starve the others; idle workers stay parked. Timers wait on one thread of their own and hand each
// due job to the pool, so a waiting timer occupies no worker. Jobs still queued when the process exits are
// dropped with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace bx::shell {

class Workers {
public:
    Workers();
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void spawn(std::function<void()> job);
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with the detached threads, which keep it while they run
};

}  // namespace bx::shell
