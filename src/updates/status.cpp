#include "updates/status.h"

#include <mutex>
#include <utility>

#include "base/semver.h"

namespace bx {
namespace {

struct Cell {
    std::mutex mutex;
    UpdateStatus status;
    UpdateStatusObserver observer;  // under mutex
};

Cell& cell() {
    static Cell c;
    return c;
}

template <class T>
void apply(std::optional<T>& field, const Assign<T>& assign) {
    if (assign.touched) field = assign.value;
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Status emit_update_status(shell::App& app, const UpdateStatus& status) {
    return app.emit("update-status", update_status_json(status));
}

}  // namespace

Json update_status_json(const UpdateStatus& s) {
    Json j = Json::object();
    j["state"] = s.state;
    j["current"] = s.current;
    j["version"] = optional_json(s.version);
    j["notes"] = optional_json(s.notes);
    j["date"] = optional_json(s.date);
    j["downloaded"] = s.downloaded;
    j["total"] = s.total ? Json(*s.total) : Json(nullptr);
    j["message"] = optional_json(s.message);
    return j;
}

UpdateStatus update_status_snapshot() {
    std::lock_guard lock(cell().mutex);
    return cell().status;
}

std::string running_version_text(shell::App& app) {
    auto parsed = parse_semver(app.version());
    return parsed ? format_semver(*parsed) : app.version();
}

void change_update_status(shell::App& app, const StatusChange& change) {
    const std::string current = running_version_text(app);
    UpdateStatus copy;
    UpdateStatusObserver observer;
    {
        std::lock_guard lock(cell().mutex);
        auto& s = cell().status;
        s.current = current;
        if (change.state_) s.state = *change.state_;
        apply(s.version, change.version_);
        apply(s.notes, change.notes_);
        apply(s.date, change.date_);
        apply(s.message, change.message_);
        if (change.downloaded_) s.downloaded = *change.downloaded_;
        apply(s.total, change.total_);
        copy = s;
        observer = cell().observer;
    }
    (void)emit_update_status(app, copy);
    if (observer) observer(copy);
}

void observe_update_status(UpdateStatusObserver observer) {
    std::lock_guard lock(cell().mutex);
    cell().observer = std::move(observer);
}

void reset_update_status_for_tests() {
    std::lock_guard lock(cell().mutex);
    cell().status = UpdateStatus{};
}

}  // namespace bx
