// The MCP host keeps one application handle for the life of the process (the window registers it once), but
// tests that share a process each bring their own data folder and event log. The slot therefore holds one
// relay that forwards to the handle of the test running now; without it every test after the first would
// write media into the first test's removed folder and send its events to the first test's log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "services/mcp_host/host.hpp"
#include "shared/app_handle.hpp"

namespace tz::mcp::testkit {

class HandleRelay : public AppHandle {
 public:
  void point_at(AppHandlePtr handle) {
    std::lock_guard lock(mutex_);
    target_ = std::move(handle);
  }
  Result<std::filesystem::path> data_dir() const override {
    auto t = target();
    if (!t) return fail(AppError::invalid_input("no test handle"));
    return t->data_dir();
  }
  void emit(const std::string& event, const std::string& payload_json) override {
    if (auto t = target()) t->emit(event, payload_json);
  }
  void reveal_main_window() override {
    if (auto t = target()) t->reveal_main_window();
  }
  void hide_main_window() override {
    if (auto t = target()) t->hide_main_window();
  }
  void request_exit(int code) override {
    if (auto t = target()) t->request_exit(code);
  }
  void request_relaunch() override {
    if (auto t = target()) t->request_relaunch();
  }

 private:
  AppHandlePtr target() const {
    std::lock_guard lock(mutex_);
    return target_;
  }
  mutable std::mutex mutex_;
  AppHandlePtr target_;
};

// Makes `handle` the one the MCP tools see until the next call.
inline void use_mcp_app_handle(AppHandlePtr handle) {
  static const auto relay = std::make_shared<HandleRelay>();
  relay->point_at(std::move(handle));
  set_mcp_app_handle(relay);  // only the first call fills the slot; later ones just repoint the relay
  ASSERT_EQ(mcp_app_handle_slot(), relay) << "the MCP handle slot was filled without the relay";
}

}  // namespace tz::mcp::testkit
