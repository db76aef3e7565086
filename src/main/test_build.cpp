// Test builds only (a source of the program itself, never of the shipped one): the probe and the command
// the end-to-end tests read, set up before the program starts.
#include "editor/editor.h"
#include "main/router.h"
#include "main/tray_menu.h"
#include "shell/gtk/test_channel.h"

namespace bx {
namespace {

[[maybe_unused]] const bool test_build_parts_added = [] {
    shell::register_test_probe("tray-updates-label", [] { return Json(current_update_menu_label()); });
    add_extra_commands([](CommandTable& table) {
        // The labels that have an image, for checks of the editor registry.
        table.add("test_editor_sessions", Runs::synchronous,
                  [](shell::App&, shell::Invocation&&, shell::Responder respond) {
                      respond(shell::Reply::ok(Json(editor_session_labels())));
                  });
    });
    return true;
}();

}  // namespace
}  // namespace bx
