/*
 * Registers the synchronous `preview_file_name` command, which reads two string arguments and
 * replies with the previewed file name as a JSON string.
 */
#include "output/commands.h"

#include "output/file_name.h"

namespace bx {

void add_output_commands(CommandTable& table) {
    table.add("preview_file_name", Runs::synchronous,
              [](shell::App&, shell::Invocation&& call, shell::Responder respond) {
                  auto pattern = arg_string(call, "pattern");
                  // If either argument cannot be read, the reply carries its error and nothing
                  // further runs.
                  if (!pattern) return respond(shell::Reply::fail(pattern.error()));
                  auto format = arg_string(call, "format");
                  if (!format) return respond(shell::Reply::fail(format.error()));
                  respond(shell::Reply::ok(Json(preview_file_name(*pattern, *format))));
              });
}

}  // namespace bx
