// The log's Warn and Error records of a tz-dev run, one line each on standard error, so a check from a
// shell sees the warnings a call leaves.
#pragma once

#include <cstdio>
#include <string_view>

#include "shared/log.hpp"

inline void print_warnings_on_stderr() {
  tz::set_log_sink([](tz::LogLevel level, std::string_view target, std::string_view message) {
    if (level > tz::LogLevel::Warn) return;
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(message.size()), message.data());
  });
}
