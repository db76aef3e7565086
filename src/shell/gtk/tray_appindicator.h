// The tray icon through libayatana-appindicator3 (a StatusNotifier item; where no watcher runs it falls
// back to an XEmbed icon on X11, on a platform without that tray (Wayland) to nothing, and with no tray at
// all nothing shows). `host_available` asks the session
// bus whether a StatusNotifierWatcher owns its name, and the platform for an XEmbed tray. Stand-ins:
// the icon image is written as a PNG into one private 0700 folder that every run reuses (the indicator
// only takes files), which is handed over as the icon theme path with the file's name as the icon name
// (a full path shows as a missing icon where hosts look names up, as swaybar does); the tooltip text
// becomes the indicator's title, which hosts may show; the indicator has no click events, so its
// secondary activation (a middle click) is reported as a double click. The menu's item texts can change
// later. All methods run on the main thread.
#pragma once

#include <optional>
#include <string>

#include "shell/services.h"

namespace bx::shell {

// Test access: activates the menu item as a click would; the icon file's path ("" when none).
bool activate_tray_item(Tray& tray, const std::string& item_id);
bool activate_tray_secondary(Tray& tray);
std::string tray_icon_file(Tray& tray);
std::string tray_item_label(Tray& tray, const std::string& item_id);

// Whether a StatusNotifier watcher with a host registered runs (asked without starting one); nothing
// without a session bus.
std::optional<bool> status_notifier_host_present();

// The folder of the icon files, `<runtime folder, else cache folder>/brevix-tray`, made if missing and
// refused unless it is a private folder of this user.
Result<std::string> tray_icon_folder();

}  // namespace bx::shell
