// The start-up routine: tray, clean-up of stale temporaries, overlay prewarm, shortcut, start at login,
// update status, settings window, and the capture a start with "--capture" asks for.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/window_labels.h"
#include "base/command_line.h"
#include "base/files.h"
#include "base/held_files.h"
#include "base/utf8.h"
#include "capture/capture.h"
#include "main/events.h"
#include "main/handlers.h"
#include "main/settings_window.h"
#include "main/tray_menu.h"
#include "output/image_writer.h"
#include "shell/services.h"
#include "updates/status.h"
#include "updates/updater.h"

namespace bx {

namespace {

void line(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void prewarm_overlays(shell::App& app) {
    auto listed = app.monitors().list();
    if (!listed) return line("prewarm: " + listed.error() + "\n");
    if (listed->empty()) return line("prewarm: No monitors found\n");
    for (const auto& monitor : *listed) {
        if (app.get_window(overlay_label(monitor.id))) continue;
        (void)create_overlay_window(app, monitor);
    }
}

void sync_autostart(shell::App& app, bool autostart) {
    if (autostart) {
        (void)app.autostart().enable();
        return;
    }
    if (auto enabled = app.autostart().is_enabled(); enabled && *enabled) (void)app.autostart().disable();
}

// Moves an unreadable settings file aside before anything saves over it, and tells the user once: a
// message box now, and the settings page for the rest of the run.
void keep_unreadable_settings(shell::App& app, const std::string& reason) {
    auto kept = keep_unreadable_settings_file(std::time(nullptr));
    std::string text =
        "Brevix could not read its settings file (" + reason + "), so it started with the default settings.";
    if (kept) text += " The file was kept as " + utf8::lossy(kept->string()) + ".";
    else text += " It could not be set aside: " + kept.error() + ".";
    line(text + "\n");
    auto& state = app.state<AppState>();
    {
        std::lock_guard lock(state.settings_mutex);
        state.settings_file_problem = text;
    }
    // Posted, so that the rest of the start does not wait for the box to be closed.
    app.spawn([&app, text] { (void)app.run_on_main([&app, text] { app.dialogs().message(text); }); });
}

}  // namespace

void remove_stale_temporaries(const std::string& save_dir, const std::string& executable) {
    remove_stale_files(save_dir, is_save_temporary);
    const auto beside = [](const std::filesystem::path& target) {
        remove_stale_files(target.parent_path(),
                           [&](std::string_view name) { return is_replacement_temporary(name, target); });
    };
    if (!executable.empty()) beside(executable);
    beside(settings_file_path());
}

Status app_setup(shell::App& app, bool first_run, StartFlags flags,
                 const std::optional<std::string>& unreadable_settings) {
    if (unreadable_settings) keep_unreadable_settings(app, *unreadable_settings);

    if (Status st = build_tray(app); !st) return st;

    auto& state = app.state<AppState>();
    auto field = [&](auto member) {
        std::lock_guard lock(state.settings_mutex);
        return state.settings.*member;
    };

    // On a worker: the screenshot folder may be large, or on a slow network share.
    app.spawn([save_dir = field(&Settings::save_dir)] {
        auto executable = running_executable();
        remove_stale_temporaries(save_dir, executable ? *executable : std::string());
    });

    set_tray_visible(app, field(&Settings::show_tray_icon));

    prewarm_overlays(app);
    check_screen_access(app);

    std::string shortcut = field(&Settings::shortcut);
    if (Status st = register_shortcut(app, shortcut); !st) {
        line("failed to register shortcut '" + shortcut + "': " + st.error() + "\n");
        report_shortcut_problem(app, st.error());
    }

    sync_autostart(app, field(&Settings::autostart));

    auto& updates = app.state<Updates>();
    updates.status.observe([&app](const UpdateStatus& status) { refresh_update_menu_label(app, status); });
    updates.status.change(app, StatusChange().state(UpdateState::idle));

    auto_update_loop(app);

    if (first_run) {
        open_settings_window(app);
        std::lock_guard lock(state.settings_mutex);
        state.settings.first_run_done = true;
        (void)write_settings_file(state.settings);
    } else if (!flags.autostart && !flags.capture) {
        open_settings_window(app);
    }
    // Overlay pages still loading show themselves once up, so the capture need not wait for them.
    if (flags.capture) start_capture(app);
    return {};
}

}  // namespace bx
