// Developer and test harness: drives the back end without a window.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shared/media_clock.hpp"

// Subcommands; each gets its own name as argv[0].
int cmd_init(int argc, char** argv);
int cmd_invoke(int argc, char** argv);
int cmd_script(int argc, char** argv);
int cmd_resume(int argc, char** argv);
int cmd_commands(int argc, char** argv);
int cmd_serve(int argc, char** argv);
int cmd_host(int argc, char** argv);
int cmd_update(int argc, char** argv);

namespace {

// TZ_DEV_PAUSE_MS: when set, every media pause (poll intervals, download retries) lasts that many
// milliseconds, so whole-program tests of long polls finish at once.
bool install_media_pause() {
  const char* text = std::getenv("TZ_DEV_PAUSE_MS");
  if (!text) return true;
  long long ms = 0;
  const char* end = text + std::strlen(text);
  auto [p, ec] = std::from_chars(text, end, ms);
  if (ec != std::errc() || p != end || ms < 0) {
    std::fprintf(stderr, "tz-dev: TZ_DEV_PAUSE_MS must be a number of milliseconds, not \"%s\"\n", text);
    return false;
  }
  static tz::FixedPauseClock clock{std::chrono::milliseconds(ms)};
  tz::set_media_clock(&clock);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!install_media_pause()) return 2;
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev <init|invoke|script|resume|commands|serve|host|update> ...\n");
    return 2;
  }
  const std::string cmd = argv[1];
  if (cmd == "init") return cmd_init(argc - 1, argv + 1);
  if (cmd == "invoke") return cmd_invoke(argc - 1, argv + 1);
  if (cmd == "script") return cmd_script(argc - 1, argv + 1);
  if (cmd == "resume") return cmd_resume(argc - 1, argv + 1);
  if (cmd == "commands") return cmd_commands(argc - 1, argv + 1);
  if (cmd == "serve") return cmd_serve(argc - 1, argv + 1);
  if (cmd == "host") return cmd_host(argc - 1, argv + 1);
  if (cmd == "update") return cmd_update(argc - 1, argv + 1);
  std::fprintf(stderr, "tz-dev: unknown command %s\n", argv[1]);
  return 2;
}
