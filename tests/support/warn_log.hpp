// Collects the Warn records written while it lives (of one log target, or of all when none is named).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shared/log.hpp"

namespace tz::testing {

class WarnLog {
 public:
  explicit WarnLog(std::string target = {}) : target_(std::move(target)) {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view message) {
      if (level != LogLevel::Warn || (!target_.empty() && target != target_)) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~WarnLog() { set_log_sink(nullptr); }
  WarnLog(const WarnLog&) = delete;
  WarnLog& operator=(const WarnLog&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::string target_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tz::testing
