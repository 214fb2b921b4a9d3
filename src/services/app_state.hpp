// The one run-time state shared by every command, MCP call and background task.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "database/db.hpp"
#include "platform/crypto.hpp"
#include "shared/cancel.hpp"

namespace tz {

struct AppState {
  AppState(crypto::KeyCipher c, std::unique_ptr<db::Connection> conn, std::filesystem::path data)
      : cipher(std::move(c)), db(std::move(conn)), data_dir(std::move(data)) {}

  crypto::KeyCipher cipher;
  db::Database db;
  CancelRegistry cancel_flags;
  std::atomic<bool> book_gen_cancel{false};
  std::atomic<bool> book_gen_running{false};
  std::atomic<bool> summary_gen_cancel{false};
  std::atomic<bool> summary_gen_running{false};
  // The application data folder; stored paths are relative to it.
  std::filesystem::path data_dir;
};

}  // namespace tz
