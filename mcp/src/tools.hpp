// The tool table: name, description and argument record of each of the 74 tools, and the RPC "args" object a
// call sends to the desktop program.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records.hpp"

namespace tessaly_zoriv_mcp {

struct ToolDef {
  std::string_view name;  // also the RPC tool name
  std::string_view description;
  const Record* record;
  // Fields sent under another key than their lowerCamelCase name (field name -> RPC key).
  std::vector<std::pair<std::string_view, std::string_view>> renamed{};
};

// Every tool, in ascending byte order of the name.
const std::vector<ToolDef>& tool_table();
const ToolDef* find_tool(std::string_view name);

// The RPC "args" of a call from the record value that read_record produced.
nlohmann::json rpc_args(const ToolDef& tool, const nlohmann::json& record_value);

// The "tools" list of a tools/list answer.
nlohmann::ordered_json tools_list();

}  // namespace tessaly_zoriv_mcp
