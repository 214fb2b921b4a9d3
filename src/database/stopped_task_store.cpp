/*
 * Marks task rows left over from a stopped program as failed, and checks whether a project row is
 * present. Both updates go through run_update, which binds the caller's error text as ?1 and runs
 * one statement inside db.with.
 */
#include "database/stopped_task_store.hpp"

#include "database/db.hpp"

namespace tz {

namespace {

Status run_update(db::Database& db, const char* sql, const std::string& error) {
  return db.with([&](db::Connection& conn) -> Status { return conn.run(sql, error); });
}

}  // namespace

Status fail_running_film_tasks(db::Database& db, const std::string& error) {
  return run_update(db,
                    "UPDATE film_task SET status = 'failed', error = ?1, updated_at = datetime('now', "
                    "'localtime') WHERE status = 'running'",
                    error);
}

Status fail_unfinished_image_and_tts_tasks(db::Database& db, const std::string& error) {
  return run_update(db,
                    "UPDATE media_task SET status = 'failed', error = ?1, updated_at = datetime('now', "
                    "'localtime') WHERE status IN ('pending', 'running') AND kind IN ('image', 'tts')",
                    error);
}

Result<bool> project_row_exists(db::Database& db, std::int64_t id) {
  auto found = db.with(
      [&](db::Connection& conn) { return conn.query_i64("SELECT COUNT(*) FROM project WHERE id = ?1", id); });
  if (!found) return fail(found.error());
  // COUNT(*) gives one row even for an unknown id, so the count decides: 0 is false, 1 is true.
  return *found && **found > 0;
}

}  // namespace tz
