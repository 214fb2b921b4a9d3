// The shell's built-in services that the page calls besides the program's commands: window, dialogs, opener,
// process, and the self-test hooks. Every call is checked against the page's permission table
// (page_permissions) first.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"
#include "services/updater/updater.hpp"
#include "shared/app_handle.hpp"

namespace tz::shell {

struct ServicesHost {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  AppHandle* handle = nullptr;
  std::filesystem::path data_dir;
  bool self_test = false;
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::string> previous_note;
  // The update check, download and install the page drives.
  std::shared_ptr<updater::Session> updater;
};

class Services {
 public:
  explicit Services(ServicesHost host);

  // Runs one operation on the main thread and answers through `respond` (now or later).
  void call(const std::string& op, const nlohmann::json& args, Responder respond);

  // Opens a URL with the system's default handler, without a shell. Answers when `respond` is given.
  void open_url(const std::string& url, const Responder* respond);

 private:
  void window_op(const std::string& op, Responder respond);
  void file_dialog(bool save, const nlohmann::json& args, Responder respond);
  void message_dialog(const nlohmann::json& args, Responder respond);
  void reveal_item(const std::string& path, Responder respond);
  void selftest_op(const std::string& op, const nlohmann::json& args, Responder respond);
  void updater_op(const std::string& op, Responder respond);

  ServicesHost host_;
  // The last button press on the page, which a drag request from the page continues.
  struct Press {
    guint button = 0;
    int x_root = 0, y_root = 0;
    guint32 time = 0;
  } press_;
  // Self-test: how long the next message dialog stays up before it is answered, in ms.
  guint next_dialog_answer_ms_ = 300;
  // The folder the user last saved into, where the next save dialog starts.
  std::filesystem::path last_save_folder_;
  // The last file chooser's title and start folder, for the self-test.
  nlohmann::json last_chooser_;
};

// Saves what the window shows as a PNG file.
bool save_window_png(GtkWidget* window, const std::filesystem::path& file);

// Makes the page's light/dark preference follow the desktop's colour scheme setting (read and watched through
// the desktop settings portal when there is one).
void follow_desktop_color_scheme();

// Sets an environment variable meant for this process and its web processes only (a rendering switch): it is
// set only when the user has not set it, and programs the window starts (the desktop's default handlers) do
// not inherit it. Call before any thread is started.
void set_private_env(const char* name, const char* value);

// The launch context for programs the window starts: this process's private variables removed. Owned by the
// caller (g_object_unref).
GAppLaunchContext* child_launch_context();

}  // namespace tz::shell
