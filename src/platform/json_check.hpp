// A fast full check of JSON text (syntax and UTF-8) that builds no tree, for large files of which only a
// small part is read or changed.
#pragma once

#include <string_view>

namespace tz::json_check {

// Whether `text` is one well-formed JSON document (nesting up to 1024 levels).
bool is_valid(std::string_view text);

}  // namespace tz::json_check
