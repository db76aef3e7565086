// Test builds only (a source of the program itself, never of the shipped one): the probe and the command
// the end-to-end tests read.
#include "editor/editor.h"
#include "main/router.h"
#include "main/tray_menu.h"
#include "shell/gtk/test_channel.h"

namespace bx {

void add_build_parts(shell::Builder& builder, CommandTable& commands) {
    auto probes = std::make_shared<shell::TestProbes>();
    probes->probes["tray-updates-label"] = [](shell::App& app) { return Json(current_update_menu_label(app)); };
    builder.manage(probes);
    // The labels that have an image, for checks of the editor registry.
    commands.add("test_editor_sessions", Runs::synchronous,
                 [](shell::App&, shell::Invocation&&, shell::Responder respond) {
                     respond(shell::Reply::ok(Json(editor_session_labels())));
                 });
}

}  // namespace bx
