// The desktop program: data start-up, then the window "main" with the embedded interface.
//   --self-test[=window]   serve the shell's self-test page instead of the interface and exit with its result
//   --screenshot=FILE      with --self-test: save the window as PNG before exiting
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "commands/dispatcher.hpp"
#include "platform/single_instance.hpp"
#include "services/mcp_host/host.hpp"
#include "services/startup.hpp"
#include "shared/data_paths.hpp"
#include "shared/log.hpp"
#include "shell/window_shell.hpp"

namespace {

std::filesystem::path cache_dir() {
  return std::filesystem::path(g_get_user_cache_dir()) / tz::shell::kIdentifier;
}

// Descriptors 0-2 always exist (so no file we open lands on them), and a write to a closed socket or pipe
// is an error rather than the end of the process.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 && open("/dev/null", O_RDWR) != fd) std::abort();
  }
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  tz::shell::ShellConfig config;
  for (int i = 0; i < argc; ++i) config.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--self-test") {
      config.self_test = true;
    } else if (a.rfind("--self-test=", 0) == 0) {
      config.self_test = true;
      config.self_test_mode = a.substr(12);
    } else if (a.rfind("--screenshot=", 0) == 0) {
      config.screenshot = a.substr(13);
    }
  }

  prepare_process();
  // Before anything is touched: a running instance is asked to show itself and this start ends.
  tz::single_instance::Guard guard;
  if (!config.self_test) {
    guard = tz::single_instance::acquire();
    if (guard.outcome == tz::single_instance::Outcome::HandedOver) return 0;
  }

  gtk_init(&argc, &argv);

  auto dir = tz::data_paths::resolve_data_dir();
  if (!dir) {
    std::fprintf(stderr, "Failed to setup app: %s\n", dir.error().display().c_str());
    return 101;
  }
  config.data_dir = *dir;
  if (auto logged = tz::install_app_logger(*dir); !logged) {
    std::fprintf(stderr, "Failed to run the application: %s\n", logged.error().display().c_str());
    return 101;
  }
  config.cache_dir = cache_dir();
  if (config.self_test) config.files = &tz::shell::selftest_files();

  // The window first, then the data steps on this thread before the event loop runs: no command call is
  // handled before the state exists.
  tz::Dispatcher dispatcher;
  auto shell = tz::shell::WindowShell::create(std::move(config), dispatcher);
  std::string error;
  if (!shell->open_window(&error)) {
    std::fprintf(stderr, "Failed to open the window: %s\n", error.c_str());
    return 101;
  }
  if (guard.outcome == tz::single_instance::Outcome::Primary) {
    // The listener owns the socket and a handle on the shell for the rest of the process.
    std::thread([fd = guard.listen_fd, shell] {
      tz::single_instance::listen_forever(fd, [shell] { shell->reveal_main_window(); });
    }).detach();
  }
  tz::StartupHooks hooks;
  hooks.start_mcp_host = tz::mcp::mcp_host_hook(shell);
  auto state = tz::setup_app_state_in(*dir, hooks);
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: %s\n", state.error().display().c_str());
    std::fflush(stderr);
    _exit(101);
  }
  dispatcher.set_state(*state);

  int code = shell->run();
  // Nothing is drained at exit: background tasks end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
