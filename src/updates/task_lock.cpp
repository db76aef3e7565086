/*
 * Allows one hold at a time, using a mutex-guarded flag and a condition variable. An install waits
 * only for the flag to clear. A check also stops waiting once install_begun is set. Release clears
 * both flags and wakes every waiter.
 */
#include "updates/task_lock.h"

namespace bx {

UpdateTaskLock::Hold UpdateTaskLock::for_install() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !held_; });
    held_ = true;
    return Hold(*this);
}

UpdateTaskLock::Hold UpdateTaskLock::for_check() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !held_ || install_begun_; });
    // The wait can only end with held_ still set if install_begun_ is also set, so the check gets
    // an empty hold.
    if (held_) return Hold();
    held_ = true;
    return Hold(*this);
}

void UpdateTaskLock::install_begun() {
    {
        std::lock_guard lock(mutex_);
        install_begun_ = true;
    }
    changed_.notify_all();
}

void UpdateTaskLock::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        install_begun_ = false;
    }
    changed_.notify_all();
}

}  // namespace bx
