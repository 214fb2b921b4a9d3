// The database lock: the only way to the one connection. Held for one operation's statements only.
#pragma once

#include <atomic>
#include <cstdint>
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

// One write statement under the lock, answering whether it changed a row.
template <class... Args>
Result<bool> write_changed(Database& db, const std::string& sql, const Args&... args) {
  return db.with([&](Connection& conn) -> Result<bool> {
    auto r = conn.run(sql, args...);
    if (!r) return fail(r.error());
    return conn.changes() > 0;
  });
}

// One statement on a live row, its id bound as ?1 before `args`. A statement that changes no row found no
// live record: `not_found(id)`.
template <class... Args>
Status write_live_row(Database& db, AppError (*not_found)(std::int64_t), std::int64_t id,
                      const std::string& sql, const Args&... args) {
  auto changed = write_changed(db, sql, id, args...);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(not_found(id));
  return {};
}

}  // namespace tz::db
