// The database lock: the only way to the one connection. Held for one operation's statements only.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "database/sqlite.hpp"

namespace tz::db {

class Database {
 public:
  explicit Database(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  // Runs `f(Connection&)` under the lock. `f` returns a Result. A failure (exception) inside poisons the lock
  // for the rest of the run; a poisoned lock answers Custom "poisoned lock: another task failed inside".
  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F, Connection&> {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return fail(AppError::custom(kPoisonedLockText));
    try {
      return f(*conn_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  bool poisoned() const { return poisoned_.load(); }
  const std::filesystem::path& path() const { return conn_->path(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::unique_ptr<Connection> conn_;
};

}  // namespace tz::db
