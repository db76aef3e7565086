// One JSON type for the whole program: key order is kept where records define it.
#pragma once

#include <nlohmann/json.hpp>

namespace bx {
using Json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (it is replaced).
inline std::string dump_json(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// How the JSON readers name a value they found in an error, e.g. "string \"x\"", "integer `-1`", "map".
inline std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + dump_json(value) + "`";
        case Json::value_t::number_float: return "floating point `" + dump_json(value) + "`";
        case Json::value_t::string: return "string " + dump_json(value);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown value";
    }
}
}  // namespace bx
