#include "shared/json_out.hpp"

#include <nlohmann/json.hpp>

namespace tz::json {

namespace {
template <class J>
std::string dump_with(const J& v, int indent) {
  return v.dump(indent, ' ', false, J::error_handler_t::replace);
}
}  // namespace

std::string dump(const nlohmann::ordered_json& v) {
  return dump_with(v, -1);
}
std::string dump(const nlohmann::json& v) {
  return dump_with(v, -1);
}
std::string dump_pretty(const nlohmann::ordered_json& v, int indent) {
  return dump_with(v, indent);
}
std::string dump_pretty(const nlohmann::json& v, int indent) {
  return dump_with(v, indent);
}

}  // namespace tz::json
