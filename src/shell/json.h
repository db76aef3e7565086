// One JSON type for the whole program: key order is kept where records define it.
#pragma once

#include <nlohmann/json.hpp>

namespace bx {
using Json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 (it is replaced).
inline std::string dump_json(const Json& j, int indent = -1) {
    return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace bx
