// What the core needs of the window (or of a headless host): the data folder, events to the page, and window
// requests. The shell implements it for the real window; tz-dev and the tests implement it headless.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "shared/error.hpp"

namespace tz {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The application data folder (resolved, not created). Fails when no data directory is known.
  virtual Result<std::filesystem::path> data_dir() const = 0;

  // Sends an event to the page. `payload_json` is compact JSON text ("null" for no payload).
  // Safe from any thread; events reach the page in the order they were emitted.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;

  // Window requests. Headless hosts record them.
  virtual void reveal_main_window() {}
  virtual void hide_main_window() {}
  virtual void request_exit(int /*code*/) {}
  // An end asked for outside the page (the tray's quit): the page first stores the edits it still owes. A
  // host with no page to ask ends at once.
  virtual void request_exit_after_saves(int code) { request_exit(code); }
  virtual void request_relaunch() {}
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

}  // namespace tz
