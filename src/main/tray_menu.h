// The tray icon "main" with its seven-item menu, and the updates item whose text follows the update status.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/pixel_image.h"
#include "shell/services.h"
#include "shell/shell.h"
#include "updates/status.h"

namespace bx {

inline constexpr const char* tray_id = "main";

// The updates item's label and the items that show it: the application's shared state
// (`app.state<TrayMenuState>()`).
struct TrayMenuState {
    std::mutex label_mutex;
    std::string label = "Check for Updates\u2026";
    std::mutex items_mutex;
    std::vector<std::string> update_items;  // ids of the menu items that show the label
};

// The menu in order: ids, texts (the updates item with the current label), separators as empty ids.
std::vector<shell::MenuItem> tray_menu_items(shell::App& app);

// Main thread. Builds the menu and the icon; the error is the tray service's.
Status build_tray(shell::App& app);
shell::MenuItem make_updates_menu_item(shell::App& app);

// The embedded 32x32 icon; ends the process (code 101) with a message when it is missing or broken.
PixelImage tray_icon_image();

void tray_menu_handler(shell::App& app, const std::string& id);
void tray_icon_handler(shell::App& app, shell::TrayClick click);
void set_tray_visible(shell::App& app, bool visible);

// The label rule: "Installing Update…", "Update Available: v{}…" or "Check for Updates…".
std::string update_menu_label_for(UpdateState state, const std::optional<std::string>& version);
std::string current_update_menu_label(shell::App& app);

// Any thread. Sets the text of every updates item on the main thread (waiting for it) when the label
// changed; an unchanged label costs nothing.
void refresh_update_menu_label(shell::App& app, UpdateState state, const std::optional<std::string>& version);
inline void refresh_update_menu_label(shell::App& app, const UpdateStatus& status) {
    refresh_update_menu_label(app, status.state, status.version);
}

}  // namespace bx
