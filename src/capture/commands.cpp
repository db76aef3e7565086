/*
 * Registers the three capture commands. Start and cancel run synchronously and answer null at
 * once, while finish_capture runs asynchronously, gathers its six selection numbers and answers
 * with what the delivery produced.
 */
#include "capture/commands.h"

#include "capture/capture.h"

namespace bx {

void add_capture_commands(CommandTable& table) {
    table.add("start_capture_cmd", Runs::synchronous,
              [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
                  start_capture(app);
                  respond(shell::Reply::ok(nullptr));
              });
    table.add("cancel_capture", Runs::synchronous, [](shell::App& app, shell::Invocation&&, shell::Responder respond) {
        end_capture(app);
        respond(shell::Reply::ok(nullptr));
    });
    table.add("finish_capture", Runs::asynchronous,
              [](shell::App& app, shell::Invocation&& call, shell::Responder respond) {
                  SelectionArgs a;
                  // Each name is paired with its field, so the first argument arg_f64 rejects ends
                  // the command with that error and nothing is delivered.
                  for (auto [key, slot] :
                       {std::pair{"x", &a.x}, {"y", &a.y}, {"w", &a.w}, {"h", &a.h}, {"vw", &a.vw}, {"vh", &a.vh}}) {
                      auto v = arg_f64(call, key);
                      if (!v) return respond(shell::Reply::fail(v.error()));
                      *slot = *v;
                  }
                  answer(respond, finish_capture(app, call.window_label, a));
              });
}

}  // namespace bx
