// The desktop window shell: one WebKitGTK web view showing the embedded interface, put together from the URL
// schemes (app_schemes), the loopback media server (media_server), the command bridge (ipc_bridge), the
// window itself (window_frame) and the services the page calls (services). Implements AppHandle for the core.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/embedded_files.hpp"
#include "shared/app_handle.hpp"

namespace tz::shell {

inline constexpr const char* kProductName = "TessalyZoriv";
inline constexpr const char* kIdentifier = "com.tessaly.zoriv";

struct ShellConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // The files the app scheme serves: the interface, or the self-test page.
  const embedded::Table* files = nullptr;
  // Self-test run: the page reports its results through the shell, which prints them and exits.
  bool self_test = false;
  std::string self_test_mode = "full";
  std::optional<std::filesystem::path> screenshot;
  // A hang guard: the self-test runs beside the rest of the test run, where a busy machine slows it severalfold.
  int self_test_timeout_s = 600;
  // The program's own command line, for relaunching.
  std::vector<std::string> argv;
  // The program's path, recorded at start: once an update has replaced the file, /proc/self/exe names the
  // deleted old one, and a relaunch must start the new one.
  std::filesystem::path program;
  // The default window icon; the shell takes this reference. None: the window has no icon.
  GdkPixbuf* icon = nullptr;
};

class WindowShell : public AppHandle, public std::enable_shared_from_this<WindowShell> {
 public:
  static std::shared_ptr<WindowShell> create(ShellConfig config, Dispatcher& dispatcher);
  ~WindowShell() override;

  // Creates the window "main", not yet shown. Call on the main thread after gtk_init.
  bool open_window(std::string* error);
  // Loads the interface (or the self-test page) into the window, which starts the page processes, then shows
  // the window (after the request, so the page processes start while it is being shown). It may be
  // called before the start-up steps, as long as they run before the main loop: the page's requests and
  // calls are handled only by the main loop, so no command is answered before the state exists.
  void load_interface();
  // Runs the GTK main loop until an exit request; returns the exit code.
  int run();

  Result<std::filesystem::path> data_dir() const override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void reveal_main_window() override;
  void hide_main_window() override;
  void request_exit(int code) override;
  // Asks the page to store what it owes and end the program ("quit-requested"); a page that does not answer
  // in time cannot hold the program (see the quit's watch in window_shell.cpp).
  void request_exit_after_saves(int code) override;
  void request_relaunch() override;

  struct Impl;

 private:
  WindowShell(ShellConfig config, Dispatcher& dispatcher);
  std::unique_ptr<Impl> impl_;
};

// True when a developer asked for GPU compositing (TZ_WEBVIEW_GPU set); the default paints on the CPU.
bool gpu_requested();

// The default window icon (32x32 RGBA), drawn once; owned by the caller (g_object_unref).
GdkPixbuf* default_icon();

// The shell's self-test page, compiled in through the same table generator as the interface.
const embedded::Table& selftest_files();

}  // namespace tz::shell
