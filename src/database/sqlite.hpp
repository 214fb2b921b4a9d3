// Thin layer over the one SQLite connection: prepared statements cached by SQL text, strict typed column
// reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "shared/error.hpp"

// SQLite itself stays inside the database layer: only its handle types are named here.
struct sqlite3;
struct sqlite3_stmt;

namespace tz::db {

AppError sqlite_error(sqlite3* db, int rc);

class Connection;

// A prepared statement borrowed from the connection's cache; reset and unbound when it goes out of scope.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Parameters are 1-based, as in SQLite.
  Stmt& bind(int index, std::int64_t v);
  Stmt& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Stmt& bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int index, double v);
  Stmt& bind(int index, std::string_view v);
  Stmt& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Stmt& bind(int index, std::nullopt_t);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, std::nullopt);
  }

  // Binds every argument in order, from parameter 1.
  template <class... Args>
  Stmt& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Advances one row: true when a row is available, false when done.
  Result<bool> step();
  // Runs the statement to its end (for writes).
  Status run();
  // Back to the first row with the bindings kept, for running the same statement again.
  void reset();
  // The number of columns of the statement's result.
  int column_count() const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, bool* busy) : db_(db), stmt_(stmt), busy_(busy) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* busy_;
  int bind_error_ = 0;  // SQLITE_OK
};

// Strict typed reads of the current row. The first NULL or mistyped column is kept as the row's error, so a
// mapper reads every column and checks once.
class Row {
 public:
  explicit Row(const Stmt& stmt) : stmt_(stmt.raw()) {}

  std::int64_t i64(int col);
  double real(int col);  // accepts INTEGER too, as SQLite stores whole REAL values compactly
  std::string text(int col);
  std::optional<std::string> opt_text(int col);
  std::optional<std::int64_t> opt_i64(int col);
  std::optional<double> opt_real(int col);
  bool flag(int col) { return i64(col) != 0; }
  // For JSON-list columns, read leniently: NULL or a non-text value gives an empty text.
  std::string lenient_text(int col);

  const std::optional<AppError>& error() const { return error_; }
  Status status() const;

 private:
  void mistyped(int col, const char* wanted);
  sqlite3_stmt* stmt_;
  std::optional<AppError> error_;
};

class Connection {
 public:
  // Opens (creating when missing) with URI names, no SQLite mutex and extended result codes.
  static Result<std::unique_ptr<Connection>> open(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements (no parameters).
  Status exec(const std::string& sql);
  // A cached prepared statement for this SQL text (up to 16 kept, least recently used dropped).
  Result<Stmt> prepare(const std::string& sql);

  // Convenience: run one write with parameters.
  template <class... Args>
  Status run(const std::string& sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    return st->run();
  }
  // Convenience: first column of the first row as an integer (nullopt when no row).
  template <class... Args>
  Result<std::optional<std::int64_t>> query_i64(const std::string& sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    st->bind_all(args...);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<std::int64_t>{};
    Row r(*st);
    auto v = r.i64(0);
    if (r.error()) return fail(*r.error());
    return std::optional<std::int64_t>{v};
  }
  // Every row of a query, each read by `map` (const Stmt& -> Result<T>); the first failure ends the read.
  template <class Map, class... Args>
  auto query_rows(const std::string& sql, Map&& map, const Args&... args)
      -> Result<std::vector<typename std::invoke_result_t<Map&, const Stmt&>::value_type>> {
    using Item = typename std::invoke_result_t<Map&, const Stmt&>::value_type;
    auto st = prepare(sql);
    if (!st) return fail(st.error());
    if constexpr (sizeof...(Args) > 0) st->bind_all(args...);
    std::vector<Item> out;
    for (;;) {
      auto has = st->step();
      if (!has) return fail(has.error());
      if (!*has) return out;
      auto item = map(*st);
      if (!item) return fail(item.error());
      out.push_back(std::move(*item));
    }
  }

  std::int64_t last_insert_rowid() const;
  int changes() const;
  sqlite3* raw() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Runs `f` inside BEGIN IMMEDIATE ... COMMIT; rolls back when `f` fails or throws. Inside a transaction
  // already open it runs as a savepoint of that one, so a group of writes can contain another.
  template <class F>
  auto transaction(F&& f) -> decltype(f()) {
    const bool nested = in_transaction();
    if (auto b = exec(nested ? "SAVEPOINT tz_nested" : "BEGIN IMMEDIATE"); !b) return fail(b.error());
    auto undo = [&] { (void)exec(nested ? "ROLLBACK TO tz_nested; RELEASE tz_nested" : "ROLLBACK"); };
    try {
      auto r = f();
      if (!r) {
        undo();
        return r;
      }
      if (auto c = exec(nested ? "RELEASE tz_nested" : "COMMIT"); !c) {
        undo();
        return fail(c.error());
      }
      return r;
    } catch (...) {
      undo();
      throw;
    }
  }
  bool in_transaction() const;
  // How long a statement waits for another connection's lock before it fails busy.
  Status set_busy_timeout(int milliseconds);

 private:
  explicit Connection(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::filesystem::path path_;
  static constexpr std::size_t kCacheSize = 16;
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
    bool busy;
  };
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> cache_;
};

}  // namespace tz::db
