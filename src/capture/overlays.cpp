// The selection overlays: one screen overlay per monitor, laid over it by the backend, showing the frozen
// grab of its monitor beneath the overlay page, so selecting works with or without a compositor.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "app/app_state.h"
#include "app/window_labels.h"
#include "capture/capture.h"
#include "shell/services.h"

namespace bx {

std::uint32_t to_u32_saturating(double v) {
    if (!(v > 0)) return 0;  // also NaN
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32_saturating(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

shell::WindowOptions overlay_window_options(std::uint32_t monitor_id) {
    return {.label = overlay_label(monitor_id),
            .kind = shell::WindowKind::screen_overlay,
            .url = "overlay.html",
            .title = "Brevix",
            .width = 1,
            .height = 1,
            .resizable = false,
            .decorations = false,
            .transparent = true,
            .always_on_top = true,
            .skip_taskbar = true,
            .visible = false,
            .focused = false,
            // The window paints the frozen screen and the selection itself: the page draws next to nothing,
            // and the compositor's surfaces of the monitor's size would stay in the web process for good.
            .compositing = false};
}

shell::WindowPtr create_overlay_window(shell::App& app, const shell::MonitorInfo& monitor) {
    auto built = app.create_window(overlay_window_options(monitor.id));
    if (!built) {
        std::fprintf(stderr, "overlay build failed: %s\n", built.error().c_str());
        return nullptr;
    }
    (void)(*built)->cover_monitor(monitor);
    return *built;
}

void present_overlays(shell::App& app, std::vector<shell::MonitorInfo> monitors, std::vector<bool> backdrop_set) {
    auto& flags = capture_flags(app);
    flags.selection_active.exchange(true);
    flags.capture_running.exchange(false);

    // Registered on the main thread after this task, and only if the selection is still showing then.
    app.spawn([&app] {
        (void)app.run_on_main([&app] {
            if (!capture_flags(app).selection_active.load()) return;
            auto& shortcuts = app.shortcuts();
            if (!shortcuts.is_registered(escape_accelerator)) (void)shortcuts.register_shortcut(escape_accelerator);
        });
    });

    std::vector<std::string> wanted;
    for (const auto& m : monitors) wanted.push_back(overlay_label(m.id));
    for (auto& w : app.windows()) {
        const auto& label = w->label();
        if (is_overlay_label(label) && std::find(wanted.begin(), wanted.end(), label) == wanted.end())
            (void)w->destroy();
    }

    std::map<std::uint32_t, PixelImage> frozen;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.captures_mutex);
        frozen = state.captures;  // shares the pixels, copies no image
    }

    std::vector<std::pair<shell::WindowPtr, std::uint32_t>> shown;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        auto window = app.get_window(wanted[i]);
        const bool created = !window;
        if (created) window = create_overlay_window(app, m);
        if (!window) continue;
        (void)window->cover_monitor(m);
        (void)window->set_ignore_cursor_events(false);
        const bool has_backdrop = !created && i < backdrop_set.size() && backdrop_set[i];
        if (auto it = frozen.find(m.id); it != frozen.end() && !has_backdrop)
            (void)window->set_backdrop(it->second.width, it->second.height, it->second.pixels);
        (void)window->eval(overlay_show_script);
        (void)window->hold_backdrop_dim(overlay_dim_alpha);
        (void)window->show();
        shown.emplace_back(std::move(window), m.id);
    }

    if (shown.empty()) {
        flags.selection_active.exchange(false);
        reshow_hidden_settings(app);
        show_capture_error(app, "could not open the selection overlay");
        return;
    }

    // The overlay of the monitor under the pointer takes the keyboard, else the first one shown.
    shell::WindowPtr target = shown.front().first;
    if (auto pointer = app.monitors().monitor_under_pointer()) {
        for (auto& [w, id] : shown) {
            if (id == *pointer) {
                target = w;
                break;
            }
        }
    }
    (void)target->set_focus();
}

}  // namespace bx
