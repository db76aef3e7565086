// One update check or install at a time, except that a check does not wait out an install's download: once
// the install has begun, the check answers with the status record (which shows the download) instead.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

namespace bx {

class UpdateTaskLock {
public:
    // Holds the lock until it goes out of scope; empty when a check gave way to a running install.
    class Hold {
    public:
        Hold() = default;
        explicit Hold(UpdateTaskLock& lock) : lock_(&lock) {}
        Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (lock_) lock_->release();
        }
        explicit operator bool() const { return lock_ != nullptr; }

    private:
        UpdateTaskLock* lock_ = nullptr;
    };

    // Waits until no check or install holds the lock. Blocking a worker is fine: the pool is sized for it.
    Hold for_install();
    // Waits likewise, but gives up, with an empty hold, once an install holding the lock has begun.
    Hold for_check();
    // Told by the install that holds the lock once the record shows its download.
    void install_begun();

private:
    void release();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool install_begun_ = false;
};

}  // namespace bx
