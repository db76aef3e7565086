/*
 * Holds named commands in a sorted map and dispatches each call to one of them, either inline on
 * the caller's thread or as an app.spawn job, depending on how the command was added. Command
 * bodies decode their JSON arguments with the arg_ helpers. These share one lookup step and phrase
 * every failure through argument_error, so a rejected call names both the key and the command.
 */
#include "app/command_table.h"

#include <memory>

namespace bx {

using shell::App;
using shell::Invocation;
using shell::Reply;
using shell::Responder;

// insert_or_assign replaces an existing entry of the same name, both its body and its run mode.
void CommandTable::add(std::string name, Runs runs, CommandBody body) {
    commands_.insert_or_assign(std::move(name), Command{runs, std::move(body)});
}

// The map's transparent comparator, std::less<>, lets a string_view be looked up without building
// a std::string.
const Command* CommandTable::find(std::string_view name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

// Names come out in the map's order, sorted by byte value.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, command] : commands_) out.push_back(name);
    return out;
}

bool route(const CommandTable& table, App& app, Invocation&& call, Responder respond) {
    const Command* command = table.find(call.command);
    if (!command) return false;
    // A synchronous body answers before route returns. An asynchronous one answers later from the
    // job, although route has already returned true.
    if (command->runs == Runs::synchronous) {
        command->body(app, std::move(call), std::move(respond));
        return true;
    }
    // The table lives as long as the process, so the job may keep a pointer to the body.
    auto moved = std::make_shared<Invocation>(std::move(call));
    app.spawn([&app, body = &command->body, moved, respond = std::move(respond)]() mutable {
        (*body)(app, std::move(*moved), std::move(respond));
    });
    return true;
}

// ------------------------------------------------------------------------------------------- arguments

std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason) {
    std::string text = "invalid argument `";
    text += key;
    text += "` of command `";
    text += call.command;
    text += "`: ";
    text += reason;
    return text;
}

namespace {

// The value under `key`, or the argument error for a raw body, a payload that is no object or a missing key.
Result<const Json*> lookup(const Invocation& call, std::string_view key) {
    // This check comes first, so a raw body gives this reason whatever the key.
    if (call.raw) return fail(argument_error(call, key, "expected JSON arguments, found a raw byte body"));
    // Arguments that are not an object fall through to the same missing-key error as an absent
    // key.
    if (call.args.is_object()) {
        auto it = call.args.find(key);
        if (it != call.args.end()) return &*it;
    }
    return fail(argument_error(call, key, "missing required key `" + std::string(key) + "`"));
}

std::string wrong_type(const Invocation& call, std::string_view key, const Json& value, std::string_view expected) {
    return argument_error(call, key,
                          "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<std::string> arg_string(const Invocation& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(wrong_type(call, key, **v, "a string"));
    return (*v)->get<std::string>();
}

Result<std::uint32_t> arg_u32(const Invocation& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return fail(v.error());
    const Json& j = **v;
    // The range check uses the value's own storage type: unsigned values up to 4294967295, signed
    // ones from 0 to 4294967295. Example: -1 fails with "invalid value", and so does 4294967296.
    // 800.5 is not an integer, so it fails as a wrong type instead.
    if (j.is_number_integer()) {  // unsigned storage included
        bool fits = j.is_number_unsigned() ? j.get<std::uint64_t>() <= 0xFFFFFFFFull
                                           : j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 0xFFFFFFFFll;
        if (!fits)
            return fail(argument_error(call, key, "invalid value: " + describe_json_value(j) + ", expected u32"));
        return static_cast<std::uint32_t>(j.get<std::uint64_t>());
    }
    return fail(wrong_type(call, key, j, "u32"));
}

Result<double> arg_f64(const Invocation& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return fail(v.error());
    // Any JSON number is accepted, integers included, and converted to double.
    if (!(*v)->is_number()) return fail(wrong_type(call, key, **v, "f64"));
    return (*v)->get<double>();
}

Result<Settings> arg_settings(const Invocation& call, std::string_view key) {
    auto v = lookup(call, key);
    if (!v) return fail(v.error());
    const Json& j = **v;
    // Objects and arrays both go on to decode_settings, whose own error text becomes the reason
    // after the colon.
    if (!j.is_object() && !j.is_array()) return fail(wrong_type(call, key, j, "struct Settings"));
    auto decoded = decode_settings(j);
    if (!decoded) return fail(argument_error(call, key, decoded.error()));
    return std::move(decoded).value();
}

}  // namespace bx
