// The hand-off to the GTK main thread, written once for the shell, its windows and its services. Tasks
// posted from other threads run in order (FIFO) from one idle source of the default GLib context, which
// also runs inside nested loops (a file chooser asking whether to replace a file). Once the loop has
// ended, queued tasks are dropped and later posts fail, so a waiter never hangs.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "base/result.h"

namespace bx::shell {

inline constexpr const char* loop_ended_text = "the event loop has ended";

class MainThread {
public:
    // The calling thread is the main thread until `bind_here` says otherwise.
    MainThread() = default;
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    void bind_here() { id_ = std::this_thread::get_id(); }
    bool is_current() const { return std::this_thread::get_id() == id_; }

    // Runs the task now when called on the main thread, else queues it. False after the loop has ended.
    bool run(std::function<void()> task);
    // Queues the task even on the main thread (it runs from a later loop turn). False after the loop has ended.
    bool post(std::function<void()> task);

    // Runs `f` on the main thread and hands back its result (a Result or Status): at once when called
    // there, else from the queue while the caller waits. "the event loop has ended" when it cannot run.
    template <class F>
    auto call(F&& f) -> std::invoke_result_t<F&>;

    // The loop is over: queued tasks are dropped (their waiters fail) and later posts fail.
    void end();
    bool ended();

private:
    static int drain_cb(void* self);

    std::thread::id id_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool scheduled_ = false;
    unsigned source_ = 0;  // the GLib idle source draining the queue, 0 when none
    bool ended_ = false;
};

template <class F>
auto MainThread::call(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (is_current()) return f();
    // A task dropped unrun (the loop ended) breaks the promise: the task holds its only owner.
    auto done = std::make_shared<std::promise<std::optional<R>>>();
    auto answer = done->get_future();
    if (!post([&f, done = std::move(done)] { done->set_value(std::optional<R>(f())); })) return fail(loop_ended_text);
    try {
        if (std::optional<R> out = answer.get()) return std::move(*out);
    } catch (const std::future_error&) {
    }
    return fail(loop_ended_text);
}

}  // namespace bx::shell
