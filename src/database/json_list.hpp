// List-valued text columns (character traits, shot characters, material tags) hold a JSON array of strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

// The list when the whole text is one JSON array of strings (white space around it allowed); nothing for
// anything else (empty text, null, a bare string, non-string elements, trailing text).
std::optional<std::vector<std::string>> parse_json_string_list(std::string_view text);

// Row readers never fail on a bad list: it reads as empty.
std::vector<std::string> parse_json_string_list_or_empty(std::string_view text);

// Compact JSON array text, non-ASCII written raw; an absent list is "[]". Elements are kept as given.
// Json error for text that is not valid UTF-8.
Result<std::string> format_json_string_list(const std::optional<std::vector<std::string>>& list);
Result<std::string> format_json_string_list(const std::vector<std::string>& list);

}  // namespace tz
