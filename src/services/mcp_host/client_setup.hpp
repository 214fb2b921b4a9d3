// Entering the bridge program into the MCP configuration of AI clients (Claude Desktop, Claude Code,
// Cursor): where each keeps its file, how the bridge is found, and the read-change-write of a client's file
// that keeps everything but our one entry. The program never starts the bridge; the client does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {
struct AppState;
}

namespace tz::mcp {

inline constexpr const char* kBridgeName = "tessaly-comic-mcp";
inline constexpr const char* kEntryName = "tessaly-comic";

struct SetupInput {
  std::string client;
  std::optional<std::string> scope;
  std::optional<std::string> project_path;
  std::optional<std::string> config_path;
  std::optional<std::string> token_name;
};
std::expected<SetupInput, std::string> read_setup_input(const nlohmann::ordered_json& v);

struct SetupResult {
  std::string config_path;
  std::string token_id;
  std::string token_name;
  std::int64_t replaced_count = 0;
};
struct ClientStatus {
  std::string client;
  std::string label;
  bool connected = false;
  std::string config_path;
  // Why the configuration file could not be read (then `connected` is false); JSON key "error", only when
  // set.
  std::optional<std::string> error;
};
struct InstanceTarget {
  std::string config_path;
  bool is_global = false;
  std::optional<std::uint32_t> instance_number;
  bool integrated = false;
};
struct RemoveResult {
  std::string config_path;
  bool removed = false;
};
struct SidecarInfo {
  bool found = false;
  std::optional<std::string> path;
  std::string kind;
  bool exists = false;
  std::string flavor = "prod";
  std::string entry_name = kEntryName;
};
void to_json(nlohmann::ordered_json& j, const SetupResult& r);
void to_json(nlohmann::ordered_json& j, const ClientStatus& s);
void to_json(nlohmann::ordered_json& j, const InstanceTarget& t);
void to_json(nlohmann::ordered_json& j, const RemoveResult& r);
void to_json(nlohmann::ordered_json& j, const SidecarInfo& s);

// ---- pieces ----
std::string client_label(std::string_view client);
Result<std::filesystem::path> require_home_dir();
Result<std::filesystem::path> client_config_path(std::string_view client);
// The bridge beside the program `exe` (or in binaries/ beside it, or two levels up for a development build).
// Only regular executable files count.
std::optional<std::filesystem::path> locate_bridge_binary_from(const std::filesystem::path& exe);
std::optional<std::filesystem::path> locate_bridge_binary();
// "dev", "release", "installed" or "other" for where the program `exe` lies.
std::string install_kind(const std::optional<std::filesystem::path>& exe);
bool has_client_mcp_entry(const std::filesystem::path& path);
Result<std::string> write_client_mcp_entry(const std::filesystem::path& file,
                                           const std::filesystem::path& bridge, const std::string& token,
                                           const std::filesystem::path& endpoint);

// ---- the five commands ----
SidecarInfo resolve_sidecar_info();
Result<SetupResult> setup_mcp_for_client(AppState& state, const Result<std::filesystem::path>& data_dir,
                                         const SetupInput& input);
Result<std::vector<ClientStatus>> mcp_client_status();
Result<RemoveResult> remove_mcp_from_client(std::string_view client);
Result<std::vector<InstanceTarget>> discover_claude_targets();

}  // namespace tz::mcp
