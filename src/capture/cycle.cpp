// Start and end of a capture, the Escape shortcut while a selection shows, and the failure box.
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app_state.h"
#include "app/window_labels.h"
#include "capture/capture.h"
#include "editor/editor.h"
#include "shell/services.h"

namespace bx {

void reshow_hidden_settings(shell::App& app) {
    if (!capture_flags(app).settings_hidden_for_capture.exchange(false)) return;
    if (auto settings = app.get_window(settings_label)) {
        (void)settings->show();
        (void)settings->set_focus();
    }
}

CaptureFlags& capture_flags(shell::App& app) { return app.state<CaptureState>().flags; }

bool capture_under_way(shell::App& app) { return app.state<CaptureState>().under_way(); }

bool ThreadRuntime::start_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ThreadRuntime::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void show_capture_error(shell::App& app, const std::string& message) {
    app.run_on_main([&app, text = "Capture failed:\n" + message] { app.dialogs().message(text); });
}

void start_capture(shell::App& app) {
    auto& flags = capture_flags(app);
    if (flags.selection_active.load()) {
        end_capture(app);
        return;
    }
    if (flags.capture_running.exchange(true)) return;

    // Overlays still up from the capture that just ended would end up in the new grab.
    bool overlays_hidden = false;
    for (auto& w : app.windows()) {
        if (!is_overlay_label(w->label())) continue;
        auto visible = w->is_visible();
        if (visible.ok() && *visible) {
            (void)w->hide();
            overlays_hidden = true;
        }
    }

    bool hid = false;
    if (auto settings = app.get_window(settings_label)) {
        auto visible = settings->is_visible();
        if (visible.ok() && *visible) {
            auto focused = settings->is_focused();
            if (focused.ok() && *focused) {
                (void)settings->hide();
                hid = true;
            }
        }
    }
    flags.settings_hidden_for_capture.exchange(hid);

    // The delay lets the hidden windows leave the screen (and what lay below repaint) before the grab.
    const bool wait = hid || overlays_hidden;
    if (!app.state<CaptureState>().runtime->start_thread([&app, wait] { capture_screens(app, wait); })) {
        flags.capture_running.exchange(false);
        reshow_hidden_settings(app);
        show_capture_error(app, "could not start the capture thread");
    }
}

void end_capture(shell::App& app) {
    auto& flags = capture_flags(app);
    const bool was_active = flags.selection_active.exchange(false);

    std::map<std::uint32_t, PixelImage> dropped;
    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.captures_mutex);
        dropped.swap(state.captures);
    }
    dropped.clear();  // the images are released outside the lock

    (void)app.run_on_main([&app] { reset_overlays(app); });

    // The restore is queued before the Escape decision, so the main thread runs it first; whether Escape
    // is released is decided on the main thread when that task runs.
    app.spawn_after(restore_delay, [&app, was_active] {
        (void)app.run_on_main([&app, was_active] { restore_after_capture(app, was_active); });
        (void)app.run_on_main([&app] {
            auto& f = capture_flags(app);
            if (f.capture_running.load() || f.selection_active.load()) return;
            auto& shortcuts = app.shortcuts();
            if (shortcuts.is_registered(escape_accelerator)) (void)shortcuts.unregister_shortcut(escape_accelerator);
        });
    });
}

void reset_overlays(shell::App& app) {
    for (auto& w : app.windows()) {
        if (!is_overlay_label(w->label())) continue;
        (void)w->set_ignore_cursor_events(true);
        (void)w->hold_backdrop_dim(0);
        (void)w->eval(overlay_reset_script);
    }
}

void restore_after_capture(shell::App& app, bool was_active) {
    auto& flags = capture_flags(app);
    if (flags.selection_active.load()) return;

    for (auto& w : app.windows()) {
        if (!is_overlay_label(w->label())) continue;
        (void)w->hide();
        (void)w->set_backdrop(0, 0, nullptr);  // frees the frozen screen
    }
    if (!was_active) return;

    const bool old = flags.settings_hidden_for_capture.exchange(false);
    auto settings = app.get_window(settings_label);
    if (old && settings) (void)settings->show();

    shell::WindowPtr editor;
    shell::FocusToken before;
    {
        std::lock_guard lock(flags.focus_mutex);
        auto label = std::move(flags.focus_after_capture);
        flags.focus_after_capture.reset();
        if (label) editor = app.get_window(*label);
        before = std::exchange(flags.focus_before_capture, {});
    }
    if (editor) {
        // Still hidden while its page prepares the image; it takes the focus when it is shown.
        focus_editor_window(app, editor->label());
    } else if (old && settings) {
        (void)settings->set_focus();
    } else if (!before.empty()) {
        // Hiding the focused overlay leaves the keyboard focus nowhere on X11: hand it back.
        app.spawn([&app, before = std::move(before)] {
            // A capture begun since then holds the focus on its own overlay: handing it to the old window
            // now would take the keyboard and pointer from the new selection.
            if (capture_under_way(app)) return;
            (void)app.monitors().restore_focus(before);
        });
    }
}

// ------------------------------------------------------------------------------------------ grab

void capture_screens(shell::App& app, bool hid) {
    if (hid) app.state<CaptureState>().runtime->sleep(settings_hide_delay);
    app.monitors().grab_all([&app](Result<shell::DesktopShot> shot) { take_desktop_shot(app, std::move(shot)); });
}

void take_desktop_shot(shell::App& app, Result<shell::DesktopShot> shot) {
    auto& flags = capture_flags(app);
    auto fail_with = [&](const std::string& text) {
        flags.capture_running.exchange(false);
        (void)app.run_on_main([&app] { reshow_hidden_settings(app); });
        show_capture_error(app, text);
    };
    if (!shot) return fail_with(shot.error());
    {
        std::lock_guard lock(flags.focus_mutex);
        flags.focus_before_capture = std::move(shot->focus);
    }

    // A later monitor with the same id replaces an earlier one's image.
    std::map<std::uint32_t, PixelImage> images;
    std::vector<shell::MonitorInfo> monitors;
    for (auto& taken : shot->monitors) {
        auto& image = taken.image;
        if (image.width == 0 || image.height == 0) continue;
        monitors.push_back(taken.monitor);
        images[taken.monitor.id] = PixelImage{image.width, image.height, std::move(image.pixels)};
    }
    shot->monitors.clear();
    if (monitors.empty()) return fail_with("Screen capture produced no images");

    // Overlays that exist get their frozen image here, so its conversion stays off the main thread.
    std::vector<bool> backdrop_set(monitors.size(), false);
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        auto window = app.get_window(overlay_label(monitors[i].id));
        auto it = images.find(monitors[i].id);
        if (window && it != images.end())
            backdrop_set[i] = window->set_backdrop(it->second.width, it->second.height, it->second.pixels).ok();
    }

    {
        auto& state = app.state<AppState>();
        std::lock_guard lock(state.captures_mutex);
        images.swap(state.captures);
    }
    images.clear();  // the previous grab, released outside the lock

    (void)app.run_on_main([&app, monitors = std::move(monitors), backdrop_set = std::move(backdrop_set)]() mutable {
        present_overlays(app, std::move(monitors), std::move(backdrop_set));
    });
}

}  // namespace bx
