// The one check of JSON that comes from outside (files another program owns, provider answers) before any
// part of it is used: the whole text is well formed, without building a tree, within the nesting the strict
// reader allows, and with nothing but white space after the top-level value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tz::json_check {

// Whether `text` is one well-formed JSON document (UTF-8, nesting up to the strict reader's limit, nothing
// after the value but JSON white space).
bool is_valid(std::string_view text);

// Nothing for a valid document; otherwise the strict reader's detail text of the fault ("trailing
// characters at line 1 column 3", "recursion limit exceeded at line 1 column 129", ...). The memory used is
// a few bytes per byte of text, whatever its shape.
std::optional<std::string> check(std::string_view text);

}  // namespace tz::json_check
