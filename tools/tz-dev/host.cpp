// tz-dev host: the MCP host without a window. Prints the endpoint URL, then every event the tools emit as a
// line {"event":NAME,"payload":...}, and serves until interrupted.
#include <csignal>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "services/mcp_host/host.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "warn_log.hpp"

namespace {

// Borrowed from the host that cmd_host owns; null until that host has opened.
tz::mcp::McpServer* g_host = nullptr;
std::mutex out_mutex;

// The lock keeps a line and its newline together when events arrive on several threads, and the
// flush lets a reader on a pipe see each line at once.
void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void on_signal(int) {
  if (g_host) g_host->stop();
}

}  // namespace

int cmd_host(int argc, char**) {
  // argc counts the command word itself, so 1 means no further arguments.
  if (argc != 1) {
    std::fprintf(stderr, "usage: tz-dev host\n");
    return 2;
  }
  print_warnings_on_stderr();
  auto state = tz::setup_app_state();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().display().c_str());
    return 1;
  }
  auto handle = std::make_shared<tz::HeadlessHandle>(
      (*state)->data_dir, [](const std::string& event, const std::string& payload) {
        // The name is dumped to gain quotes and escapes, while the payload is spliced in unchanged
        // and so must already be JSON text: name x with payload {} prints
        // {"event":"x","payload":{}}.
        print_line("{\"event\":" + nlohmann::json(event).dump() + ",\"payload\":" + payload + "}");
      });
  auto host = tz::mcp::open_mcp_host(handle, *state);
  if (!host) {
    std::fprintf(stderr, "tz-dev host: %s\n", host.error().c_str());
    return 1;
  }
  // Set before the handlers are installed, so a signal they catch finds the host to stop.
  g_host = host->get();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  print_line((*host)->url());
  auto served = (*host)->serve();
  if (!served) {
    std::fprintf(stderr, "tz-dev host: %s\n", served.error().display().c_str());
    return 1;
  }
  return 0;
}
