// Constructors of the real desktop services, one file pair each; the shell builds them in order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/autostart_xdg.h"
#include "shell/gtk/shortcuts_x11.h"
#include "shell/services.h"
#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace bx::shell {

std::unique_ptr<Tray> make_tray(App& app);
std::unique_ptr<X11ShortcutService> make_shortcut_service(App& app, ShortcutHandler handler);
std::unique_ptr<Autostart> make_autostart(AutostartEntry entry);
std::unique_ptr<Clipboard> make_clipboard(App& app);
// The GTK window of our window with this label, or null; dialogs owned by it are modal to it.
using ParentLookup = std::function<GtkWindow*(const std::string& label)>;
std::unique_ptr<Dialogs> make_dialogs(App& app, ParentLookup parent_of = {});
std::unique_ptr<Monitors> make_monitors();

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
