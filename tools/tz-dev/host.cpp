// tz-dev host: the MCP host without a window. Prints the endpoint URL and serves until interrupted.
#include <csignal>
#include <cstdio>
#include <string>

#include "services/mcp_host/host.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "warn_log.hpp"

namespace {

tz::mcp::McpServer* g_host = nullptr;

void on_signal(int) {
  if (g_host) g_host->stop();
}

}  // namespace

int cmd_host(int argc, char**) {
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
  auto handle = std::make_shared<tz::HeadlessHandle>((*state)->data_dir);
  auto host = tz::mcp::open_mcp_host(handle, *state);
  if (!host) {
    std::fprintf(stderr, "tz-dev host: %s\n", host.error().c_str());
    return 1;
  }
  g_host = host->get();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  std::printf("%s\n", (*host)->url().c_str());
  std::fflush(stdout);
  auto served = (*host)->serve();
  if (!served) {
    std::fprintf(stderr, "tz-dev host: %s\n", served.error().display().c_str());
    return 1;
  }
  return 0;
}
