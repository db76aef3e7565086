// The program's handlers, registered with the shell by the program entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/start_flags.h"
#include "shell/shell.h"

namespace bx {

// `unreadable_settings`: the reason the settings file could not be read, when it could not. A start with
// either flag stays quiet (no settings window unless this is the first run); "--capture" then captures.
Status app_setup(shell::App& app, bool first_run, StartFlags flags,
                 const std::optional<std::string>& unreadable_settings = std::nullopt);
// Removes the temporaries that saves into the screenshot folder, installs beside the executable and
// settings saves left when the process was ended during them ("" skips the executable's folder).
void remove_stale_temporaries(const std::string& save_dir, const std::string& executable);
bool invoke_router(shell::App& app, shell::Invocation&& call, shell::Responder respond);
void menu_event_handler(shell::App& app, const std::string& id);
void window_event_handler(shell::App& app, const std::string& label, shell::WindowEvent event);
void single_instance_handler(shell::App& app, std::vector<std::string> args, std::string cwd);
void shortcut_handler(shell::App& app, const std::string& accelerator, shell::ShortcutState state);

}  // namespace bx
