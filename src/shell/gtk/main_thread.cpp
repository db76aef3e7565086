/*
 * Hands tasks from any thread to the bound thread through a mutex-guarded FIFO. The first post
 * while no source is scheduled attaches one idle source to the default GLib context; drain_cb then
 * runs one task per dispatch until it finds the queue empty. At that point it clears scheduled_
 * and source_, so the next post attaches a fresh source. run skips the queue on the bound thread,
 * and end marks the object ended and drops whatever is still queued.
 */
#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace bx::shell {

MainThread::~MainThread() {
    std::lock_guard lock(mutex_);
    if (source_) g_source_remove(source_);
}

bool MainThread::run(std::function<void()> task) {
    // Off the bound thread the task only joins the queue, so a false return there means the loop
    // had already ended.
    if (!is_current()) return post(std::move(task));
    if (ended()) return false;
    task();
    return true;
}

bool MainThread::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
    if (!scheduled_) {
        scheduled_ = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        // A nested loop (a file chooser asking whether to replace a file) must not hold up the tasks.
        g_source_set_can_recurse(source, TRUE);
        g_source_set_callback(source, drain_cb, this, nullptr);
        source_ = g_source_attach(source, nullptr);
        g_source_unref(source);
    }
    return true;
}

int MainThread::drain_cb(void* self) {
    auto* main = static_cast<MainThread*>(self);
    std::function<void()> task;
    {
        std::lock_guard lock(main->mutex_);
        // Returning G_SOURCE_REMOVE lets GLib destroy the source, so source_ is zeroed here to
        // keep the destructor from removing an id that no longer exists.
        if (main->queue_.empty() || main->ended_) {
            main->scheduled_ = false;
            main->source_ = 0;
            return G_SOURCE_REMOVE;
        }
        task = std::move(main->queue_.front());
        main->queue_.pop_front();
    }
    // Runs outside the lock, so a task may post further tasks without deadlocking; taking one task
    // per dispatch lets other sources run between tasks.
    task();
    return G_SOURCE_CONTINUE;
}

void MainThread::end() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        dropped.swap(queue_);
    }
    dropped.clear();  // breaks the promises of waiters, outside the lock
}

bool MainThread::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace bx::shell
