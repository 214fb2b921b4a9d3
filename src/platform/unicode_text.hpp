// Unicode character properties and case mapping (ICU) where ASCII rules would be wrong for Chinese and other
// scripts.
#pragma once

#include <string>
#include <string_view>

namespace tz::unicode_text {

// Alphabetic, or a number of any kind (decimal digits, letter numbers, other numbers).
bool is_alphanumeric(char32_t c);
// The full lower-case mapping of a UTF-8 text (ill-formed bytes become U+FFFD).
std::string to_lower(std::string_view text);

}  // namespace tz::unicode_text
