// The database lock: the only way to the one connection. Held for one operation's statements only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "database/sqlite.hpp"

namespace tz::db {

class Database {
 public:
  explicit Database(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}

  // Runs `f(Connection&)` under the lock. `f` returns a Result. A failure (exception) inside poisons the lock
  // for the rest of the run; a poisoned lock answers Custom "poisoned lock: another task failed inside".
  // Called again on the thread that holds the lock (a store operation inside transaction() below), it runs
  // within that hold.
  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F, Connection&> {
    if (holder_.load() == std::this_thread::get_id()) return f(*conn_);
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return fail(AppError::custom(kPoisonedLockText));
    holder_.store(std::this_thread::get_id());
    struct Release {
      std::atomic<std::thread::id>& holder;
      ~Release() { holder.store(std::thread::id()); }
    } release{holder_};
    try {
      return f(*conn_);
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
  }

  // Runs `f()` (returning a Result) as one transaction under one hold of the lock: the store operations it
  // calls on this thread join the transaction, so their rows commit together, with one sync, or not at all.
  // `f` must not wait for another thread that uses the database.
  template <class F>
  auto transaction(F&& f) -> std::invoke_result_t<F> {
    return with([&](Connection& conn) { return conn.transaction(f); });
  }

  bool poisoned() const { return poisoned_.load(); }
  const std::filesystem::path& path() const { return conn_->path(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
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

// Runs `write(i)` (returning a Status) for i = 0 .. count - 1 in transactions of at most `per_hold` writes,
// each under one hold of the lock, so a long import neither syncs once per row nor keeps other tasks waiting
// for the whole of it. The first failing write ends the run with its error; the writes before it stay, as
// they would if each had been committed by itself.
template <class W>
Status write_in_batches(Database& db, std::size_t count, std::size_t per_hold, W&& write) {
  for (std::size_t start = 0; start < count; start += per_hold) {
    const std::size_t end = std::min(count, start + per_hold);
    Status failed;
    auto committed = db.transaction([&]() -> Status {
      for (std::size_t i = start; i < end; ++i) {
        if (auto r = write(i); !r) {
          failed = fail(std::move(r.error()));
          break;
        }
      }
      return {};
    });
    if (!failed) return failed;
    if (!committed) return committed;
  }
  return {};
}

}  // namespace tz::db
