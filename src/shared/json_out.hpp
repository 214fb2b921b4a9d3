// JSON text out: compact, non-ASCII characters written raw, keys in the order the value holds them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace tz::json {

// Compact text ("{"a":1}"); ill-formed UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string dump(const nlohmann::ordered_json& v);
std::string dump(const nlohmann::json& v);
// Two-space indented text with ": " after keys; empty arrays and objects stay "[]" and "{}".
std::string dump_pretty(const nlohmann::ordered_json& v, int indent = 2);
std::string dump_pretty(const nlohmann::json& v, int indent = 2);

}  // namespace tz::json
