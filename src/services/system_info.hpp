// What the program tells the interface about itself and the machine it runs on.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "shared/error.hpp"

namespace tz {

struct SystemInfo {
  std::string os;
  std::string arch;
  std::string app_version;
  std::string data_dir;  // "unknown" when no data folder is known
};
// {os, arch, app_version, data_dir}
void to_json(nlohmann::ordered_json& j, const SystemInfo& s);

// This program's answer, with the data folder as the host resolved it.
SystemInfo system_info(const Result<std::filesystem::path>& data_dir);

}  // namespace tz
