#include "main/router.h"

#include <utility>
#include <vector>

#include "capture/commands.h"
#include "editor/editor.h"
#include "main/handlers.h"
#include "output/commands.h"
#include "updates/updater.h"

namespace bx {

using shell::App;
using shell::Invocation;
using shell::Responder;

namespace {
std::vector<std::function<void(CommandTable&)>>& extra_commands() {
    static std::vector<std::function<void(CommandTable&)>> adds;
    return adds;
}
}  // namespace

void add_extra_commands(std::function<void(CommandTable&)> add) { extra_commands().push_back(std::move(add)); }

const CommandTable& command_table() {
    // Built once and never destroyed: detached jobs may still hold a body at exit.
    static const CommandTable* table = [] {
        auto* t = new CommandTable;
        add_app_commands(*t);
        add_output_commands(*t);
        add_capture_commands(*t);
        add_editor_commands(*t);
        add_update_commands(*t);
        for (const auto& add : extra_commands()) add(*t);
        return t;
    }();
    return *table;
}

bool invoke_router(App& app, Invocation&& call, Responder respond) {
    return route(command_table(), app, std::move(call), std::move(respond));
}

}  // namespace bx
