/*
 * Collects platform, architecture, version and data folder into one plain value and writes it as a
 * JSON object with a fixed key order.
 */
#include "services/system_info.hpp"

#include <nlohmann/json.hpp>

#include "shared/utf8.hpp"

namespace tz {

void to_json(nlohmann::ordered_json& j, const SystemInfo& s) {
  j = nlohmann::ordered_json::object();
  j["os"] = s.os;
  j["arch"] = s.arch;
  j["app_version"] = s.app_version;
  j["data_dir"] = s.data_dir;
}

SystemInfo system_info(const Result<std::filesystem::path>& data_dir) {
  SystemInfo info;
  info.os = "linux";
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "unknown";
#endif
  info.app_version = TZ_APP_VERSION;
  // A Linux path may hold any bytes, while nlohmann::json by default throws when it dumps invalid
  // UTF-8.
  info.data_dir = data_dir ? utf8::to_valid_lossy(data_dir->string()) : std::string("unknown");
  return info;
}

}  // namespace tz
