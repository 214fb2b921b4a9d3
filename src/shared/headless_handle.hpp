// An application handle without a window: events go to a sink (or are recorded), window requests are logged.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shared/app_handle.hpp"

namespace tz {

// Stands in for a windowed application by keeping emitted events and window requests in two lists
// that a caller reads back later. emit() fills the event list and then calls the sink if one was
// given, while the window, exit and relaunch overrides only append a short text through record().
// One mutex guards both lists, and their readers return copies.
class HeadlessHandle : public AppHandle {
 public:
  using Sink = std::function<void(const std::string& event, const std::string& payload_json)>;

  explicit HeadlessHandle(Result<std::filesystem::path> data_dir, Sink sink = {})
      : data_dir_(std::move(data_dir)), sink_(std::move(sink)) {}

  Result<std::filesystem::path> data_dir() const override { return data_dir_; }

  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload_json);
    // Runs with the mutex held, so the sink gets events one at a time in recorded order. It must
    // not call back into emit(), events() or the request methods, because std::mutex is not
    // recursive.
    if (sink_) sink_(event, payload_json);
  }

  void reveal_main_window() override { record("reveal"); }
  void hide_main_window() override { record("hide"); }
  void request_exit(int code) override { record("exit:" + std::to_string(code)); }
  void request_relaunch() override { record("relaunch"); }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> window_requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void record(std::string what) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(what));
  }
  Result<std::filesystem::path> data_dir_;
  Sink sink_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::string> requests_;
};

}  // namespace tz
