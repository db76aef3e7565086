// The application's own commands, added to the command table by `add_app_commands` (main/router.h).
#pragma once

#include "base/json.h"
#include "base/settings.h"
#include "shell/shell.h"

namespace bx {

// The settings as the pages get them: 14 keys in field order.
Json settings_to_json(const Settings& settings);

// Brings shortcut, settings file, start-at-login entry, tray icon and live settings in line with the
// record, in that order, stopping at the first failure (whose text it returns). The live
// `skipped_version` and `first_run_done` are kept; a failure after a new shortcut was registered
// registers the previous one again. Main thread.
//
// A shortcut that could not be registered (at start or by a save) stays on record until a registration of
// the live shortcut works; a save that keeps that shortcut tries it again, and fails with the service's
// text when it still cannot be registered and nothing else changes.
Result<Settings> save_settings(shell::App& app, Settings incoming);

// False while the live shortcut is one that could not be registered.
bool shortcut_registered(shell::App& app);

// What the settings page tells the user beside the settings: an array of {kind, text} objects, kind
// "settings-file" (the file could not be read at start and was set aside), "shortcut" (the live shortcut
// is not registered), "shortcut-route" (the shortcut reaches Brevix some other way than its own grab:
// `route` names it, the text is the service's detail), "no-tray" (no tray shows the icon; empty text) or
// "screen-access" (the desktop lets Brevix read the screen only after asking, refused it, or offers no way
// at all: `access` names which, as the screen_access command does).
Json settings_notices(shell::App& app);

}  // namespace bx
