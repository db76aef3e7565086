// The one shared state object: the live settings and each monitor's last grab, under one mutex each.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "base/pixel_image.h"
#include "base/settings.h"

namespace bx {

struct AppState {
    std::mutex settings_mutex;
    Settings settings;
    // Also under settings_mutex, for the settings page: why the settings file could not be read at start
    // (empty when it could), and why the live shortcut is not registered (empty while it is).
    std::string settings_file_problem;
    std::string shortcut_error;
    // What the desktop lets Brevix read of the screen, asked once at start (no dialog): "allowed" until then.
    std::string screen_access = "allowed";
    std::string screen_access_text;
    std::mutex captures_mutex;
    std::map<std::uint32_t, PixelImage> captures;

    Settings settings_copy() {
        std::lock_guard lock(settings_mutex);
        return settings;
    }
};

}  // namespace bx
