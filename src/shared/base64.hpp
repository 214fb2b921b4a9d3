// Strict base64 (RFC 4648): padding required, no whitespace, canonical trailing bits only.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tz::base64 {

// Standard alphabet ("+", "/") with "=" padding.
std::string encode(std::string_view bytes);
// The same appended to `out`.
void append(std::string& out, std::string_view bytes);
// Decodes standard padded base64. Refuses characters outside the alphabet (whitespace included), a length
// that is not a multiple of 4, misplaced or missing padding, and set bits after the last full byte. The
// error text names the cause and the byte offset, e.g. "Invalid symbol 32, offset 4.".
std::expected<std::string, std::string> decode(std::string_view text);

// URL-safe alphabet ("-", "_") with "=" padding, same strictness.
std::string encode_url(std::string_view bytes);
std::expected<std::string, std::string> decode_url(std::string_view text);
// URL-safe alphabet without padding (as JWTs and PKCE use it); "=" is refused.
std::string encode_url_no_pad(std::string_view bytes);
std::expected<std::string, std::string> decode_url_no_pad(std::string_view text);

}  // namespace tz::base64
