/*
 * Keeps the program's single update status behind a mutex and turns it into JSON, where every
 * field is present and an unset optional becomes null. A change merges only the fields a
 * StatusChange touched, refreshes the running version, copies the result under the lock, and then,
 * outside it, emits an "update-status" event and calls the observer.
 */
#include "updates/status.h"

#include <mutex>
#include <utility>

#include "base/semver.h"

namespace bx {
namespace {

template <class T>
void apply(std::optional<T>& field, const Assign<T>& assign) {
    // A touched field is overwritten even with an empty value, so message(std::nullopt) clears an
    // old error; an untouched one is kept.
    if (assign.touched) field = assign.value;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Status emit_update_status(shell::App& app, const UpdateStatus& status) {
    return app.emit("update-status", update_status_json(status));
}

}  // namespace

std::string_view update_state_text(UpdateState state) {
    switch (state) {
        case UpdateState::unset: return "";
        case UpdateState::idle: return "idle";
        case UpdateState::checking: return "checking";
        case UpdateState::available: return "available";
        case UpdateState::up_to_date: return "up-to-date";
        case UpdateState::downloading: return "downloading";
        case UpdateState::installing: return "installing";
        case UpdateState::error: return "error";
    }
    // Reached only by a value outside the listed enumerators.
    return "";
}

Json update_status_json(const UpdateStatus& s) {
    Json j = Json::object();
    j["state"] = update_state_text(s.state);
    j["current"] = s.current;
    j["version"] = optional_json(s.version);
    j["notes"] = optional_json(s.notes);
    j["date"] = optional_json(s.date);
    j["downloaded"] = s.downloaded;
    j["total"] = s.total ? Json(*s.total) : Json(nullptr);
    j["message"] = optional_json(s.message);
    return j;
}

UpdateStatus UpdateStatusRecord::snapshot() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::string running_version_text(shell::App& app) {
    // Normalises a parseable version; text that does not parse is shown exactly as configured.
    auto parsed = parse_semver(app.version());
    return parsed ? format_semver(*parsed) : app.version();
}

void UpdateStatusRecord::change(shell::App& app, const StatusChange& change) {
    // Computed before locking, so the app is never called while the mutex is held.
    const std::string current = running_version_text(app);
    UpdateStatus copy;
    UpdateStatusObserver observer;
    {
        std::lock_guard lock(mutex_);
        auto& s = status_;
        s.current = current;
        if (change.state_) s.state = *change.state_;
        apply(s.version, change.version_);
        apply(s.notes, change.notes_);
        apply(s.date, change.date_);
        apply(s.message, change.message_);
        if (change.downloaded_) s.downloaded = *change.downloaded_;
        apply(s.total, change.total_);
        copy = s;
        observer = observer_;
    }
    (void)emit_update_status(app, copy);
    if (observer) observer(copy);
}

void UpdateStatusRecord::observe(UpdateStatusObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace bx
