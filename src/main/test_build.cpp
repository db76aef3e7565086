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
                 [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
                     respond(shell::Reply::ok(Json(app.state<EditorSessions>().labels())));
                 });
    // A file opened as if chosen in the open-image dialog, for timings without the dialog.
    commands.add("test_open_image", Runs::synchronous,
                 [](shell::App& app, shell::Invocation&& call, shell::Responder respond) {
                     auto path = arg_string(call, "path");
                     if (!path) return respond(shell::Reply::fail(path.error()));
                     open_image_in_background(app, *path);
                     respond(shell::Reply::ok(nullptr));
                 });
}

}  // namespace bx
