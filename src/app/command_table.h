// The command table behind `invoke_router`: each area adds its own commands from its own file with an
// `add_<area>_commands(CommandTable&)` function; the router composes them once.
//
//   table.add("preview_file_name", Runs::synchronous, [](App& app, Invocation&& call, Responder respond) {
//       auto pattern = arg_string(call, "pattern");
//       if (!pattern) return respond(Reply::fail(pattern.error()));
//       ...
//       respond(Reply::ok(text));
//   });
//
// Synchronous bodies run on the main thread inside the router; asynchronous ones run as `app.spawn` jobs
// and decode their arguments there, so an argument error of theirs is answered from the job.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "shell/shell.h"

namespace bx {

enum class Runs { synchronous, asynchronous };

// Answers exactly once through `respond` (a body that fails answers Reply::fail with its text).
using CommandBody = std::function<void(shell::App&, shell::Invocation&&, shell::Responder)>;

struct Command {
    Runs runs = Runs::synchronous;
    CommandBody body;
};

class CommandTable {
public:
    // A name added twice keeps the later entry.
    void add(std::string name, Runs runs, CommandBody body);
    const Command* find(std::string_view name) const;  // exact, case-sensitive
    std::vector<std::string> names() const;
    std::size_t size() const { return commands_.size(); }

private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Dispatches one call through the table: false (call untouched, unanswered) for an unknown name.
bool route(const CommandTable& table, shell::App& app, shell::Invocation&& call, shell::Responder respond);

// --- argument decoders -------------------------------------------------------------------------------
// Each reads one key of the call's JSON arguments. Errors name the key and the command:
//   invalid argument `width` of command `editor_pick_path`: invalid type: floating point `800.5`, expected u32

Result<std::string> arg_string(const shell::Invocation& call, std::string_view key);
Result<std::uint32_t> arg_u32(const shell::Invocation& call, std::string_view key);
Result<double> arg_f64(const shell::Invocation& call, std::string_view key);
Result<Settings> arg_settings(const shell::Invocation& call, std::string_view key);

// The argument-error text for `key` of the call's command with the reason after the colon.
std::string argument_error(const shell::Invocation& call, std::string_view key, std::string_view reason);

// Answers a Result: its value as JSON, or its error text as the rejection.
inline void answer(const shell::Responder& respond, Result<Json> result) {
    if (result) respond(shell::Reply::ok(std::move(result).value()));
    else respond(shell::Reply::fail(result.error()));
}

}  // namespace bx
