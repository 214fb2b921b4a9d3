// The desktop window: one WebKitGTK web view showing the embedded interface, the app and asset URL handlers,
// the command bridge to the dispatcher, events to the page, and the window, dialog, opener, process and path
// services the page calls. Implements AppHandle for the core.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "platform/embedded_files.hpp"
#include "shared/app_handle.hpp"

namespace tz::shell {

inline constexpr const char* kWindowTitle = "TessalyAI漫剧创作";
inline constexpr const char* kProductName = "TessalyZoriv";
inline constexpr const char* kIdentifier = "com.tessaly.zoriv";
inline constexpr int kWindowWidth = 1330;
inline constexpr int kWindowHeight = 830;
inline constexpr int kMinWidth = 900;
inline constexpr int kMinHeight = 600;

struct ShellConfig {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  // The files the app scheme serves: the interface, or the self-test page.
  const embedded::Table* files = nullptr;
  // Self-test run: the page reports its results through the shell, which prints them and exits.
  bool self_test = false;
  std::string self_test_mode = "full";
  std::optional<std::filesystem::path> screenshot;
  int self_test_timeout_s = 180;
  // The program's own command line, for relaunching.
  std::vector<std::string> argv;
  // The default window icon; the shell takes this reference. None: the window has no icon.
  GdkPixbuf* icon = nullptr;
};

// Runs `fn` on the GTK main thread, in posting order with every other posted function. Safe from any thread.
void post_to_main(std::function<void()> fn);

class WindowShell : public AppHandle, public std::enable_shared_from_this<WindowShell> {
 public:
  static std::shared_ptr<WindowShell> create(ShellConfig config, Dispatcher& dispatcher);
  ~WindowShell() override;

  // Creates the window "main" and starts the page processes on an empty page. Call on the main thread after
  // gtk_init.
  bool open_window(std::string* error);
  // Loads the interface (or the self-test page) into the window. Call once the start-up steps have returned:
  // no command is answered before the state exists.
  void load_interface();
  // Runs the GTK main loop until an exit request; returns the exit code.
  int run();

  Result<std::filesystem::path> data_dir() const override;
  void emit(const std::string& event, const std::string& payload_json) override;
  void reveal_main_window() override;
  void hide_main_window() override;
  void request_exit(int code) override;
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
