// The desktop program: single-instance guard, the compiled-in context, the window "main", the start-up steps,
// then the embedded interface.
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
#include <system_error>
#include <thread>

#include "commands/dispatcher.hpp"
#include "platform/gl_drivers.hpp"
#include "platform/single_instance.hpp"
#include "services/mcp_host/host.hpp"
#include "services/media/video_tasks.hpp"
#include "services/startup.hpp"
#include "shared/data_paths.hpp"
#include "shared/log.hpp"
#include "shared/thread_stack.hpp"
#include "shell/services.hpp"
#include "shell/startup_trace.hpp"
#include "shell/tray.hpp"
#include "shell/window_shell.hpp"

namespace {

namespace fs = std::filesystem;
namespace si = tz::single_instance;

// Descriptors 0-2 always exist (so no file we open lands on them), and a write to a closed socket or pipe
// is an error rather than the end of the process.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 && open("/dev/null", O_RDWR) != fd) std::abort();
  }
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) std::abort();
}

[[noreturn]] void fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(101);
}

// What is compiled into the program: the files the window serves and the default window icon.
struct AppContext {
  const tz::embedded::Table* files = nullptr;
  GdkPixbuf* icon = nullptr;
};

AppContext build_context(bool self_test) {
  AppContext ctx;
  ctx.files = self_test ? &tz::shell::selftest_files() : &tz::embedded::ui_files();
  ctx.icon = tz::shell::default_icon();
  return ctx;
}

// The start-up steps, run on the main thread once the window exists and before the main loop handles anything
// of the page:
// the single-instance listener, the data steps (folder, database, key, state, background tasks), the tray.
tz::Status setup_app(const std::shared_ptr<tz::shell::WindowShell>& shell, tz::Dispatcher& dispatcher,
                     si::Guard guard, const fs::path& data_dir, const fs::path& cache_dir, GdkPixbuf* icon) {
  if (guard.outcome == si::Outcome::Primary) {
    try {
      // The listener owns the socket and a handle on the shell for the rest of the process.
      std::thread([fd = guard.listen_fd, shell] {
        si::listen_forever(fd, [shell] { shell->reveal_main_window(); });
      }).detach();
    } catch (const std::system_error& e) {
      fatal(std::string("failed to start the single-instance listener: ") + e.what());
    }
  }
  tz::StartupHooks hooks;
  hooks.start_mcp_host = tz::mcp::mcp_host_hook(shell);
  hooks.resume_media_tasks = tz::resume_media_tasks_hook(shell);
  auto state = tz::setup_app_state_in(data_dir, hooks);
  if (!state) return tz::fail(state.error());
  dispatcher.set_state(*state);
  return tz::shell::setup_tray(shell, icon, cache_dir / "tray");
}

}  // namespace

int main(int argc, char** argv) {
  tz::shell::startup_mark("main");
  tz::shell::ShellConfig config;
  for (int i = 0; i < argc; ++i) config.argv.emplace_back(argv[i]);
  {
    std::error_code ec;
    config.program = fs::read_symlink("/proc/self/exe", ec);
    if (ec && argc > 0) config.program = fs::absolute(argv[0], ec);
  }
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
  si::Guard guard;
  if (!config.self_test) {
    guard = si::acquire();
    if (guard.outcome == si::Outcome::HandedOver) return 0;
  }

  // The compiled-in context is built on a thread with a roomy stack, waited for at once.
  AppContext ctx;
  if (!tz::run_with_stack(tz::kContextStackBytes, [&] { ctx = build_context(config.self_test); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!ctx.files) fatal("building the compiled-in context failed");
  config.files = ctx.files;
  config.icon = ctx.icon;
  tz::shell::startup_mark("context");

  // Pages paint on the CPU (see the web view's settings), so neither GDK's GL nor WebKit's DMA-BUF renderer
  // is used. Left on, each probes the GL stack on the main thread before the page process may start; the
  // EGL display WebKit still opens here finds no driver to load (the page process keeps its own).
  if (!tz::shell::gpu_requested()) {
    tz::shell::set_private_env("GDK_GL", "disable");
    tz::shell::set_private_env("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    tz::platform::keep_gl_drivers_out();
  }
  gtk_init(&argc, &argv);
  tz::shell::startup_mark("gtk-init");

  // The logging service: from here on records are written.
  auto dir = tz::data_paths::resolve_data_dir();
  if (!dir) fatal("Failed to setup app: " + dir.error().display());
  config.data_dir = *dir;
  // The data folder is made owner-only before anything (the log folder first of all) is created in it.
  if (auto made = tz::create_data_dir(*dir); !made) {
    fatal("Failed to run the application: " + made.error().display());
  }
  if (auto logged = tz::install_app_logger(*dir); !logged) {
    fatal("Failed to run the application: " + logged.error().display());
  }
  config.cache_dir = fs::path(g_get_user_cache_dir()) / tz::shell::kIdentifier;
  const fs::path cache_dir = config.cache_dir;

  tz::Dispatcher dispatcher;
  auto shell = tz::shell::WindowShell::create(std::move(config), dispatcher);
  std::string error;
  if (!shell->open_window(&error)) fatal("Failed to run the application: " + error);
  tz::shell::startup_mark("window");
  // The interface is asked for before the data steps: the page and network processes take longer to come up
  // than those steps, so their start overlaps them. Nothing the page sends (files, calls) is handled before
  // the main loop runs, which is after the steps, so no call can reach the commands before their state.
  shell->load_interface();

  if (auto ready = setup_app(shell, dispatcher, guard, *dir, cache_dir, ctx.icon); !ready) {
    fatal("Failed to setup app: " + ready.error().display());
  }
  tz::shell::startup_mark("hook");

  int code = shell->run();
  tz::shell::flush_tray_bus();
  // Nothing else is drained at exit: background tasks end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
