// Constructors of the desktop services the display platforms share, one file pair each; the shell builds
// them in order (the platform's own ones come from its `DisplayPlatform`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/autostart_xdg.h"
#include "shell/services.h"
#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace bx::shell {

class MainThread;

// `legacy_tray_present` says whether the platform's older kind of tray is there (DisplayPlatform); empty
// where the platform has none, and then no stand-in icon is made for that tray where no host runs.
std::unique_ptr<Tray> make_tray(App& app, std::function<bool()> legacy_tray_present = {});
std::unique_ptr<Autostart> make_autostart(AutostartEntry entry);
std::unique_ptr<Clipboard> make_clipboard(MainThread& main);
// The GTK window of our window with this label, or null; dialogs owned by it are modal to it.
using ParentLookup = std::function<GtkWindow*(const std::string& label)>;
std::unique_ptr<Dialogs> make_dialogs(App& app, ParentLookup parent_of = {});

// Holds the primary instance's listening end for the process's lifetime.
class InstanceGuard {
public:
    virtual ~InstanceGuard() = default;
};
using SecondStartCallback = std::function<void(std::vector<std::string> args, std::string cwd)>;
// Null when another instance is running and took over our arguments and working folder: the caller ends
// the process with code 0. The callback runs on the main thread of the primary instance.
Result<std::unique_ptr<InstanceGuard>> acquire_single_instance(const std::string& identifier,
                                                               const std::vector<std::string>& args,
                                                               const std::string& cwd,
                                                               SecondStartCallback on_second_start);

}  // namespace bx::shell
