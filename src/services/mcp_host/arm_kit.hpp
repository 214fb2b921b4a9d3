// Shared pieces of the tool arms: reply shapes of records and lists, and the two early-return steps every
// arm takes (an argument read, a work-scope check).
#pragma once

#include <utility>
#include <vector>

#include "services/mcp_host/dispatcher.hpp"

namespace tz::mcp {

template <class T>
Json list_data(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_data(item));
  return out;
}

template <class T>
ToolResult list_reply(Result<std::vector<T>> r) {
  return map_result(std::move(r), [](const std::vector<T>& items) -> ToolResult { return list_data(items); });
}

template <class T>
ToolResult record_reply(Result<T> r) {
  return map_result(std::move(r), [](const T& item) -> ToolResult { return to_data(item); });
}

// {"ok": true} for a service that answers nothing.
inline ToolResult ok_reply(const Status& s) {
  if (!s) return std::unexpected(tool_error(s.error()));
  return Json{{"ok", true}};
}

// {key: value} for a service that answers one number.
template <class T>
ToolResult value_reply(Result<T> r, const char* key) {
  if (!r) return std::unexpected(tool_error(r.error()));
  return Json{{key, *r}};
}

}  // namespace tz::mcp

// Reads one argument (or asks for the data folder or handle); the first failure ends the arm.
#define TZ_TRY_ARG(var, expr)                                  \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  const auto var = *var##_read

// A work-scope check of a stored token: a denial ends the arm.
#define TZ_SCOPE(check) \
  if (auto denied_ = (check)) return std::unexpected(std::move(*denied_))
