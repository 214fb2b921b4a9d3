// Test helpers: a temporary data folder with a migrated database and the one AppState, and a dispatcher call
// that waits for its answer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatcher.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "support/temp_dir.hpp"

namespace tz::testing {

struct Reply {
  bool ok = false;
  nlohmann::ordered_json value;
  bool handled = true;
};

// A data folder with a fresh state, a headless handle and a dispatcher.
class StateFixture {
 public:
  StateFixture() {
    dir_ = tmp_.path() / "com.tessaly.zoriv";
    auto st = setup_app_state_in(dir_);
    if (!st) throw std::runtime_error(st.error().display());
    state = *st;
    handle = std::make_shared<HeadlessHandle>(dir_);
    dispatcher.set_state(state);
  }

  Reply call(const std::string& name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) {
    return call_raw(name, args.dump());
  }

  Reply call_raw(const std::string& name, const std::string& payload) {
    auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = done->get_future();
    CommandCall c{name, payload, false,
                  [done](bool ok, std::string json) {
                    done->set_value({ok, std::move(json)});
                  },
                  handle};
    Reply r;
    if (!dispatcher.dispatch_command(std::move(c))) {
      r.handled = false;
      return r;
    }
    auto [ok, json] = answered.get();
    r.ok = ok;
    r.value = nlohmann::ordered_json::parse(json);
    return r;
  }

  const std::filesystem::path& data_dir() const { return dir_; }

  std::shared_ptr<AppState> state;
  std::shared_ptr<HeadlessHandle> handle;
  Dispatcher dispatcher;

 private:
  TempDir tmp_;
  std::filesystem::path dir_;
};

}  // namespace tz::testing
