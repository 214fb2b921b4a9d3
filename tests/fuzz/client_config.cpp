// An AI client's configuration file as the set-up finds it: any content either takes the entry or is refused
// and left byte for byte; a file that took it is one JSON object holding the entry, the other servers and every
// other top-level member as they were.
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "services/mcp_host/client_setup.hpp"

namespace {

std::string read_back(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  using nlohmann::json;
  if (size > (1u << 20)) return 0;
  const std::filesystem::path file = fuzz::workspace().root / "client-config.json";
  const std::string before(fuzz::as_text(data, size));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << before;
  }
  auto written = mcp::write_client_mcp_entry(file, "/opt/tz/tessaly-comic-mcp", "tok", "/data/mcp-rpc.json");
  const std::string after = read_back(file);
  if (!written) {
    fuzz::require(after == before, "a refused file is left byte for byte");
    return 0;
  }
  json now;
  try {
    now = json::parse(after);
  } catch (const json::exception&) {
    fuzz::require(false, "the written file reads as JSON");
  }
  fuzz::require(now.is_object() && now["mcpServers"].is_object(), "an object with a servers object");
  const json& entry = now["mcpServers"]["tessaly-comic"];
  fuzz::require(entry.is_object() && entry.value("command", "") == "/opt/tz/tessaly-comic-mcp", "the entry");
  json old = json::object();
  try {
    if (before.find_first_not_of(" \t\r\n") != std::string::npos) old = json::parse(before);
  } catch (const json::exception&) {
    fuzz::require(false, "only a readable file takes the entry");
  }
  fuzz::require(old.is_object(), "only an object takes the entry");
  for (const auto& [key, value] : old.items()) {
    if (key == "mcpServers") {
      for (const auto& [name, server] : value.items())
        if (name != "tessaly-comic") fuzz::require(now["mcpServers"][name] == server, "other servers kept");
    } else {
      fuzz::require(now[key] == value, "other members kept");
    }
  }
  return 0;
}
