/*
 * Runs SQL through SQLite and turns its result codes into AppError values. Connection::prepare
 * lends a statement as a Stmt, whose bind calls feed step or run; Row then reads the columns of
 * the current row. A cached statement's busy flag is shared by the cache entry and the Stmt:
 * prepare sets it, the Stmt's destructor clears it. A Stmt must therefore be gone before its
 * Connection, which finalizes the cached statements when it closes.
 */
#include "database/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace tz::db {

AppError sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // The connection's message is more specific than the general text for the code, which serves
  // when there is no handle or no message.
  std::string text = msg && *msg ? msg : sqlite3_errstr(rc);
  // Keep the wording of SQLite's own report, with its primary code for context.
  if (msg && *msg && std::string_view(msg) != sqlite3_errstr(rc)) {
    text = fmt::format("{} (code {})", msg, rc);
  }
  return AppError::database(std::move(text), rc);
}

Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), busy_(other.busy_), bind_error_(other.bind_error_) {
  // The moved-from Stmt must not release the statement: a null stmt_ makes its destructor do
  // nothing.
  other.stmt_ = nullptr;
  other.busy_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_) {
    // The next borrower gets this same statement object, so the read is ended and the bindings
    // cleared here; otherwise it would inherit old parameter values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (busy_) {
      *busy_ = false;
    } else {
      sqlite3_finalize(stmt_);  // a one-off statement that did not fit the cache
    }
  }
}

Stmt& Stmt::bind(int index, std::int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, index, v);
  // The first failed bind is remembered and surfaces from step, so calls can be chained without a
  // check after each.
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Stmt& Stmt::bind(int index, double v) {
  int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Stmt& Stmt::bind(int index, std::string_view v) {
  // A default-constructed view has no data pointer, which SQLite would bind as NULL; an empty text is not
  // NULL.
  const char* data = v.data() ? v.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may die before the
  // statement runs.
  int rc = sqlite3_bind_text64(stmt_, index, data, v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}
Stmt& Stmt::bind(int index, std::nullopt_t) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Result<bool> Stmt::step() {
  if (bind_error_ != SQLITE_OK) return fail(sqlite_error(db_, bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_, rc));
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
}

int Stmt::column_count() const {
  return sqlite3_column_count(stmt_);
}

bool Connection::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (int rc = sqlite3_busy_timeout(db_, milliseconds); rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  return {};
}

Status Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return fail(r.error());
    if (!*r) return {};
  }
}

void Row::mistyped(int col, const char* wanted) {
  // The first mismatch is the one reported; later ones are dropped, while the typed reads go on
  // returning 0 or an empty text.
  if (error_) return;
  const char* name = sqlite3_column_name(stmt_, col);
  int type = sqlite3_column_type(stmt_, col);
  const char* got = type == SQLITE_NULL      ? "NULL"
                    : type == SQLITE_INTEGER ? "Integer"
                    : type == SQLITE_FLOAT   ? "Real"
                    : type == SQLITE_TEXT    ? "Text"
                                             : "Blob";
  error_ = AppError::database(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})", got,
                                          col, name ? name : "?", wanted),
                              SQLITE_MISMATCH);
}

std::int64_t Row::i64(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    mistyped(col, "Integer");
    return 0;
  }
  return sqlite3_column_int64(stmt_, col);
}

double Row::real(int col) {
  int t = sqlite3_column_type(stmt_, col);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
    mistyped(col, "Real");
    return 0;
  }
  return sqlite3_column_double(stmt_, col);
}

std::string Row::text(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
    mistyped(col, "Text");
    return {};
  }
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Taking the length from SQLite keeps text that contains a NUL byte whole.
  return std::string(p, sqlite3_column_bytes(stmt_, col));
}

std::optional<std::string> Row::opt_text(int col) {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Row::opt_i64(int col) {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return i64(col);
}

std::optional<double> Row::opt_real(int col) {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
  return real(col);
}

std::string Row::lenient_text(int col) {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return {};
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(p, sqlite3_column_bytes(stmt_, col));
}

Status Row::status() const {
  if (error_) return fail(*error_);
  return {};
}

Result<std::unique_ptr<Connection>> Connection::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    AppError e = sqlite_error(raw, rc);
    // SQLite can hand back a handle even when opening fails: its message is read first, then it is
    // closed.
    sqlite3_close_v2(raw);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(raw, 1);
  return std::unique_ptr<Connection>(new Connection(raw, path));
}

Connection::~Connection() {
  // An unfinalized statement would keep the SQLite connection alive after sqlite3_close_v2.
  for (auto& e : lru_) sqlite3_finalize(e.stmt);
  sqlite3_close_v2(db_);
}

Status Connection::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = err ? err : sqlite3_errstr(rc);
    // SQLite allocated the message, so it is copied first and then freed here.
    sqlite3_free(err);
    return fail(AppError::database(std::move(text), rc));
  }
  return {};
}

Result<Stmt> Connection::prepare(const std::string& sql) {
  if (auto it = cache_.find(sql); it != cache_.end() && !it->second->busy) {
    // Moving the entry to the front marks it most recently used; splice keeps list iterators
    // valid, so cache_ needs no update.
    lru_.splice(lru_.begin(), lru_, it->second);
    it->second->busy = true;
    return Stmt(db_, it->second->stmt, &it->second->busy);
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                              nullptr);
  if (rc != SQLITE_OK) return fail(sqlite_error(db_, rc));
  if (cache_.contains(sql))
    return Stmt(db_, st, nullptr);  // the cached copy is in use (nested use of one SQL)
  // Drop the least recently used idle statements beyond the cache size.
  for (auto it = lru_.end(); lru_.size() >= kCacheSize && it != lru_.begin();) {
    --it;
    // A busy statement is still held by a Stmt and must not be finalized; if all 16 are busy, the
    // list grows past the limit.
    if (it->busy) continue;
    sqlite3_finalize(it->stmt);
    cache_.erase(it->sql);
    it = lru_.erase(it);
  }
  lru_.push_front(Entry{sql, st, true});
  cache_[sql] = lru_.begin();
  // List nodes stay put, so this pointer to busy remains valid while other entries come and go.
  return Stmt(db_, st, &lru_.front().busy);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}
int Connection::changes() const {
  return sqlite3_changes(db_);
}

}  // namespace tz::db
