// The update-status record, its JSON form, and the change step that broadcasts it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/shell.h"

namespace bx {

// Where the update machinery stands. `unset` is the record before its first change; pages and JSON see
// each state only as its text (update_state_text).
enum class UpdateState { unset, idle, checking, available, up_to_date, downloading, installing, error };

// "", "idle", "checking", "available", "up-to-date", "downloading", "installing", "error".
std::string_view update_state_text(UpdateState state);

// A download or install is under way: checks make no request then.
inline bool installing_update(UpdateState state) {
    return state == UpdateState::downloading || state == UpdateState::installing;
}

struct UpdateStatus {
    UpdateState state = UpdateState::unset;
    std::string current;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> message;

    bool operator==(const UpdateStatus&) const = default;
};

// A field a change leaves alone (untouched), clears or sets.
template <class T>
struct Assign {
    bool touched = false;
    std::optional<T> value;
};

// The fields one change writes, built fluently: StatusChange().state(UpdateState::error).message(text).
struct StatusChange {
    std::optional<UpdateState> state_;
    Assign<std::string> version_, notes_, date_, message_;
    std::optional<std::uint64_t> downloaded_;
    Assign<std::uint64_t> total_;

    StatusChange& state(UpdateState v) {
        state_ = v;
        return *this;
    }
    StatusChange& version(std::optional<std::string> v) {
        version_ = {true, std::move(v)};
        return *this;
    }
    StatusChange& notes(std::optional<std::string> v) {
        notes_ = {true, std::move(v)};
        return *this;
    }
    StatusChange& date(std::optional<std::string> v) {
        date_ = {true, std::move(v)};
        return *this;
    }
    StatusChange& message(std::optional<std::string> v) {
        message_ = {true, std::move(v)};
        return *this;
    }
    StatusChange& downloaded(std::uint64_t v) {
        downloaded_ = v;
        return *this;
    }
    StatusChange& total(std::optional<std::uint64_t> v) {
        total_ = {true, v};
        return *this;
    }
};

Json update_status_json(const UpdateStatus& status);
// The running version as the configuration gives it, formatted afresh.
std::string running_version_text(shell::App& app);

// Told of every change, on the changing thread, after the broadcast (the tray's updates item follows it).
using UpdateStatusObserver = std::function<void(const UpdateStatus&)>;

// The program's one status record (held by its Updates state); any thread.
class UpdateStatusRecord {
public:
    UpdateStatus snapshot() const;
    // Locks, writes `current` and the change, copies, unlocks; then broadcasts and tells the observer.
    void change(shell::App& app, const StatusChange& change);
    void observe(UpdateStatusObserver observer);

private:
    mutable std::mutex mutex_;
    UpdateStatus status_;
    UpdateStatusObserver observer_;  // under mutex_
};

}  // namespace bx
