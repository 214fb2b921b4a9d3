// An optional value in a JSON record: the value itself, or null when it is absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace tz::json {

template <class Json = nlohmann::ordered_json, class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace tz::json
