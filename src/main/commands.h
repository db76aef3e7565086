// The application's own commands, added to the command table by `add_app_commands` (main/router.h).
#pragma once

#include "main/settings.h"
#include "shell/json.h"
#include "shell/shell.h"

namespace bx {

// The settings as the pages get them: 14 keys in field order.
Json settings_to_json(const Settings& settings);

// Brings shortcut, settings file, start-at-login entry, tray icon and live settings in line with the
// record, in that order, stopping at the first failure (whose text it returns). The live
// `skipped_version` and `first_run_done` are kept; a failure after a new shortcut was registered
// registers the previous one again. Main thread.
Result<Settings> save_settings(shell::App& app, Settings incoming);

}  // namespace bx
