// Small text helpers of the bridge: UTF-8 checks, white-space tests and the renderings used in error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly_zoriv_mcp {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);
// True when the text holds only Unicode White_Space characters (or nothing). Expects valid UTF-8.
bool is_blank(std::string_view text);
// snake_case -> lowerCamelCase ("project_id" -> "projectId").
std::string lower_camel(std::string_view snake);
// A text as a quoted literal with the escapes the argument reader's messages use.
std::string debug_quoted(std::string_view text);
// No JSON the bridge reads (a protocol message, a reply of the desktop program) nests anywhere near this
// deep. Deeper texts are not read: copying or writing such a value recurses once per level and would overflow
// the stack.
inline constexpr std::size_t kMaxJsonNesting = 128;
// True when a JSON text opens more than `limit` arrays and objects inside one another. Counts brackets
// outside strings only; the text need not be valid JSON.
bool nests_deeper_than(std::string_view json_text, std::size_t limit);
// Appends `text` escaped as the inside of a JSON string literal, as the JSON library writes it with non-ASCII
// characters raw: '"', '\\' and control characters escaped, everything else as it is. False, with `out` as it
// was, when `text` is not valid UTF-8.
[[nodiscard]] bool append_json_string_body(std::string& out, std::string_view text);
// Shortest round-trip form of a double, switching to exponent form far from 1 ("5.0", "1e21", "1.5e-7").
std::string shortest_double(double value);

}  // namespace tessaly_zoriv_mcp
