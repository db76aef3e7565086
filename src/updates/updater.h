// Update checks, the update window and its pop-up, install and skip: the program's side of updating.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/window_labels.h"
#include "shell/shell.h"
#include "updates/facility.h"
#include "updates/status.h"

namespace bx {

// What the program asks of the updater facility; tests replace it.
struct UpdaterBackend {
    std::function<Result<std::optional<updates::UpdateOffer>>(const updates::UpdaterConfig&)> check;
    std::function<Result<std::vector<std::uint8_t>>(const updates::UpdaterConfig&, const updates::UpdateOffer&,
                                                    const updates::ProgressFn&, const std::function<void()>&)>
        download;
    std::function<Status(const updates::UpdaterConfig&, const updates::UpdateOffer&,
                         const std::vector<std::uint8_t>&)>
        verify;
    // Fails when the program's folder does not take new files, before anything is downloaded.
    std::function<Status()> check_install_target;
    // Returns only on failure; `target` carries the quit duties (its before_exit).
    std::function<Status(const std::vector<std::uint8_t>&, const updates::InstallTarget& target)> install;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};
UpdaterBackend& updater_backend();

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

// Tests only: forget the pending offer.
void reset_pending_update_for_tests();

}  // namespace bx
