// What every benchmark sets up first: a data folder of its own under the temporary folder with a migrated
// database, the one state, a headless handle and a dispatcher; the folder is removed with the object.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/dispatcher.hpp"
#include "services/app_state.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"

namespace tz::bench {

class BenchApp {
 public:
  explicit BenchApp(const std::string& prefix = "tz-bench") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    auto st = setup_app_state_in(root_ / "data");
    if (!st) throw std::runtime_error(st.error().display());
    state_ = *st;
    handle_ = std::make_shared<HeadlessHandle>(root_ / "data");
    dispatcher_.set_state(state_);
  }
  ~BenchApp() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchApp(const BenchApp&) = delete;
  BenchApp& operator=(const BenchApp&) = delete;

  // One command through the dispatcher, waited for: whether it succeeded and its reply's JSON text.
  std::pair<bool, std::string> call(const std::string& name, const std::string& payload) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answer = done->get_future();
    CommandCall c{name, payload, false,
                  [done](bool ok, std::string json) {
                    done->set_value({ok, std::move(json)});
                  },
                  handle_};
    dispatcher_.dispatch_command(std::move(c));
    return answer.get();
  }

  AppState& state() { return *state_; }
  std::shared_ptr<AppState> shared_state() { return state_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<HeadlessHandle> handle_;
  Dispatcher dispatcher_;
};

}  // namespace tz::bench
