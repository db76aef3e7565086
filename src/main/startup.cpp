// The start-up routine: tray, overlay prewarm, shortcut, start at login, update status, settings window.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "main/app_state.h"
#include "main/events.h"
#include "main/handlers.h"
#include "main/settings_window.h"
#include "main/tray_menu.h"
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
    std::vector<MonitorRect> rects;
    for (const auto& m : *listed)
        rects.push_back({m.id, m.x, m.y, m.width > 0 ? m.width : 1, m.height > 0 ? m.height : 1});
    if (rects.empty()) return line("prewarm: No monitors found\n");
    for (const auto& rect : rects) {
        if (app.get_window("overlay-" + std::to_string(rect.id))) continue;
        (void)create_overlay_window(app, rect.id, rect);
    }
}

void sync_autostart(shell::App& app, bool autostart) {
    if (autostart) {
        (void)app.autostart().enable();
        return;
    }
    if (auto enabled = app.autostart().is_enabled(); enabled && *enabled) (void)app.autostart().disable();
}

}  // namespace

Status app_setup(shell::App& app, bool first_run, bool launched_by_autostart) {
    if (Status st = build_tray(app); !st) return st;

    auto& state = app.state<AppState>();
    auto field = [&](auto member) {
        std::lock_guard lock(state.settings_mutex);
        return state.settings.*member;
    };

    set_tray_visible(app, field(&Settings::show_tray_icon));

    prewarm_overlays(app);

    std::string shortcut = field(&Settings::shortcut);
    if (Status st = register_shortcut(app, shortcut); !st)
        line("failed to register shortcut '" + shortcut + "': " + st.error() + "\n");

    sync_autostart(app, field(&Settings::autostart));

    change_update_status(app, StatusChange().state("idle"));

    auto_update_loop(app);

    if (first_run) {
        open_settings_window(app);
        std::lock_guard lock(state.settings_mutex);
        state.settings.first_run_done = true;
        (void)write_settings_file(state.settings);
    } else if (!launched_by_autostart) {
        open_settings_window(app);
    }
    return {};
}

}  // namespace bx
