/*
 * Converts between string lists and the JSON array text kept in a column; the parser is
 * all-or-nothing, and the lenient reader and the optional overload are thin wrappers that supply
 * an empty list.
 */
#include "database/json_list.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_reader.hpp"

namespace tz {

std::optional<std::vector<std::string>> parse_json_string_list(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One wrong element rejects the whole list: ["a", 1] gives nothing, while [] gives a present
    // but empty list.
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> parse_json_string_list_or_empty(std::string_view text) {
  auto list = parse_json_string_list(text);
  return list ? std::move(*list) : std::vector<std::string>{};
}

Result<std::string> format_json_string_list(const std::vector<std::string>& list) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& s : list) arr.push_back(s);
  try {
    // Indent -1 gives compact text and false keeps non-ASCII unescaped; strict makes invalid UTF-8
    // throw, which the catch turns into a Json error.
    return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
}

Result<std::string> format_json_string_list(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::string("[]");
  return format_json_string_list(*list);
}

}  // namespace tz
