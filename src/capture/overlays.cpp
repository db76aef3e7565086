// The selection overlays: one borderless, transparent, always-on-top window per monitor, showing the
// frozen grab of its monitor beneath the overlay page, so selecting works with or without a compositor.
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

void place_window(shell::Window& window, const MonitorRect& area) {
    (void)window.set_size(to_u32_saturating(area.width), to_u32_saturating(area.height));
    (void)window.set_position(to_i32_saturating(area.x), to_i32_saturating(area.y));
}

shell::WindowPtr create_overlay_window(shell::App& app, std::uint32_t id, const MonitorRect& area) {
    shell::WindowOptions o;
    o.label = overlay_label(id);
    o.url = "overlay.html";
    o.title = "Brevix";
    o.width = 1;
    o.height = 1;
    o.resizable = false;
    o.visible = false;
    o.transparent = true;
    o.decorations = false;
    o.always_on_top = true;
    o.focused = false;
    o.skip_taskbar = true;
    o.screen_overlay = true;
    auto built = app.create_window(o);
    if (!built) {
        std::fprintf(stderr, "overlay build failed: %s\n", built.error().c_str());
        return nullptr;
    }
    place_window(**built, area);
    return *built;
}

void present_overlays(shell::App& app, std::vector<MonitorRect> monitors, std::vector<bool> backdrop_set) {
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

    std::vector<std::pair<shell::WindowPtr, MonitorRect>> shown;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        auto window = app.get_window(wanted[i]);
        const bool created = !window;
        if (created) window = create_overlay_window(app, m.id, m);
        if (!window) continue;
        place_window(*window, m);
        (void)window->set_ignore_cursor_events(false);
        const bool has_backdrop = !created && i < backdrop_set.size() && backdrop_set[i];
        if (auto it = frozen.find(m.id); it != frozen.end() && !has_backdrop)
            (void)window->set_backdrop(it->second.width, it->second.height, it->second.pixels);
        (void)window->eval(overlay_show_script);
        (void)window->hold_backdrop_dim(overlay_dim_alpha);
        (void)window->show();
        shown.emplace_back(std::move(window), m);
    }

    if (shown.empty()) {
        flags.selection_active.exchange(false);
        reshow_hidden_settings(app);
        show_capture_error(app, "could not open the selection overlay");
        return;
    }

    shell::WindowPtr target = shown.front().first;
    if (auto pointer = app.cursor_position()) {
        for (auto& [w, a] : shown) {
            if (pointer->x >= a.x && pointer->x < a.x + a.width && pointer->y >= a.y && pointer->y < a.y + a.height) {
                target = w;
                break;
            }
        }
    }
    (void)target->set_focus();
}

}  // namespace bx
