#include "main/router.h"

#include <utility>

#include "capture/commands.h"
#include "editor/editor.h"
#include "main/handlers.h"
#include "output/commands.h"
#include "updates/updater.h"

namespace bx {

CommandTable program_command_table() {
    CommandTable table;
    add_app_commands(table);
    add_output_commands(table);
    add_capture_commands(table);
    add_editor_commands(table);
    add_update_commands(table);
    return table;
}

// The table lives as long as the application's state, which outlives every job that holds a body.
bool invoke_router(shell::App& app, shell::Invocation&& call, shell::Responder respond) {
    return route(app.state<CommandTable>(), app, std::move(call), std::move(respond));
}

}  // namespace bx
