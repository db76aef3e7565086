// Update checks, the update window and its pop-up, install and skip: the program's side of updating.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/window_labels.h"
#include "shell/shell.h"
#include "updates/facility.h"
#include "updates/status.h"
#include "updates/task_lock.h"

namespace bx {

// What the program asks of the updater facility.
class UpdaterBackend {
public:
    virtual ~UpdaterBackend() = default;
    virtual Result<std::optional<updates::UpdateOffer>> check(const updates::UpdaterConfig& config) = 0;
    virtual Result<std::vector<std::uint8_t>> download(const updates::UpdaterConfig& config,
                                                       const updates::UpdateOffer& offer,
                                                       const updates::ProgressFn& progress,
                                                       const std::function<void()>& finished) = 0;
    virtual Status verify(const updates::UpdaterConfig& config, const updates::UpdateOffer& offer,
                          const std::vector<std::uint8_t>& package) = 0;
    // Fails when the program's folder does not take new files, before anything is downloaded.
    virtual Status check_install_target() = 0;
    // Returns only on failure; `target` carries the quit duties (its before_exit).
    virtual Status install(const std::vector<std::uint8_t>& package, const updates::InstallTarget& target) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// The real facility over the network, the signing key and the running executable.
class FacilityBackend : public UpdaterBackend {
public:
    Result<std::optional<updates::UpdateOffer>> check(const updates::UpdaterConfig& config) override;
    Result<std::vector<std::uint8_t>> download(const updates::UpdaterConfig& config, const updates::UpdateOffer& offer,
                                               const updates::ProgressFn& progress,
                                               const std::function<void()>& finished) override;
    Status verify(const updates::UpdaterConfig& config, const updates::UpdateOffer& offer,
                  const std::vector<std::uint8_t>& package) override;
    Status check_install_target() override;
    Status install(const std::vector<std::uint8_t>& package, const updates::InstallTarget& target) override;
    std::chrono::steady_clock::time_point now() override;
};

// The updater's shared state, registered with the application: the status record, the offer waiting to be
// installed, the facility it asks, and the one thing it needs to know of the rest of the program.
class Updates {
public:
    // `capture_under_way`: whether a capture is running or selecting (any thread); an automatic offer
    // waits for it to end.
    Updates(std::unique_ptr<UpdaterBackend> backend_, std::function<bool()> capture_under_way_)
        : backend(std::move(backend_)), capture_under_way(std::move(capture_under_way_)) {}

    UpdateStatusRecord status;
    const std::unique_ptr<UpdaterBackend> backend;
    const std::function<bool()> capture_under_way;
    UpdateTaskLock task_lock;

    // The offer the last successful check found, if any; any thread.
    std::optional<updates::UpdateOffer> pending_offer() {
        std::lock_guard lock(offer_mutex_);
        return offer_;
    }
    void set_pending_offer(std::optional<updates::UpdateOffer> offer) {
        std::lock_guard lock(offer_mutex_);
        offer_ = std::move(offer);
    }

private:
    std::mutex offer_mutex_;
    std::optional<updates::UpdateOffer> offer_;
};

// The facility's settings from the application configuration's "updater" entry.
Result<updates::UpdaterConfig> updater_config(shell::App& app);

std::string friendly_update_error(const std::string& text);

UpdateStatus check_for_updates(shell::App& app, bool interactive);
void auto_update_loop(shell::App& app);
void check_unless_available(shell::App& app);

void show_update_window(shell::App& app);
void run_update_ui_when_idle(shell::App& app, bool interactive);
void open_updates_and_check(shell::App& app);

// The install; returns the rejection text (success ends the process).
std::string update_install(shell::App& app);
Status update_skip(shell::App& app);

// The progress throttle: emit after more than 100 ms, or when the announced total is reached exactly.
struct ProgressThrottle {
    std::chrono::steady_clock::time_point last;
    std::uint64_t received = 0;
    bool step(std::uint64_t piece, std::optional<std::uint64_t> total, std::chrono::steady_clock::time_point now);
};

void add_update_commands(CommandTable& table);

inline constexpr std::chrono::seconds first_check_delay{20};
inline constexpr std::chrono::seconds check_interval{21600};
inline constexpr std::chrono::seconds popup_retry_delay{30};

}  // namespace bx
