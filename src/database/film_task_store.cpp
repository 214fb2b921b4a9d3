/*
 * Stores the progress of chapter film jobs in film_task: a row starts as 'pending' and the mark
 * functions overwrite its status, error and updated_at by id. They do not look at the current
 * status, so the order of transitions is up to the caller. The loads share one column list, one
 * row mapper and one query helper, and differ only in their WHERE clause and order.
 */
#include "database/film_task_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "shared/json_optional.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

// The mapper reads these columns by position, so a change in their order or number must be
// repeated in load_film_task_row. As a constexpr it is ready before the SQL strings below are
// built at start-up.
constexpr const char* kFilmTaskColumns =
    "id, project_id, chapter_id, status, result_path, error, created_at, updated_at";
const std::string kOneSql = fmt::format("SELECT {} FROM film_task WHERE id = ?1", kFilmTaskColumns);
const std::string kChapterSql =
    fmt::format("SELECT {} FROM film_task WHERE chapter_id = ?1 ORDER BY id DESC", kFilmTaskColumns);
// Tasks are matched through the chapter table, not through their own project_id, so a task whose
// chapter row is gone is left out.
const std::string kWorkSql = fmt::format(
    "SELECT {} FROM film_task WHERE chapter_id IN (SELECT id FROM chapter WHERE project_id = ?1) ORDER BY id "
    "DESC",
    kFilmTaskColumns);

// Column reads are not checked one by one: row.status() after the last read decides whether the
// filled record or an error is returned.
Result<FilmTask> load_film_task_row(const db::Stmt& st) {
  db::Row row(st);
  FilmTask t;
  t.id = row.i64(0);
  t.project_id = row.i64(1);
  t.chapter_id = row.i64(2);
  t.status = row.text(3);
  t.result_path = row.opt_text(4);
  t.error = row.opt_text(5);
  t.created_at = row.text(6);
  t.updated_at = row.text(7);
  if (auto s = row.status(); !s) return fail(s.error());
  return t;
}

Result<std::vector<FilmTask>> load_list(db::Database& db, const std::string& sql, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<FilmTask>> {
    return conn.query_rows(sql, load_film_task_row, id);
  });
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FilmTask& t) {
  j = OJson::object();
  j["id"] = t.id;
  j["project_id"] = t.project_id;
  j["chapter_id"] = t.chapter_id;
  j["status"] = t.status;
  j["result_path"] = json::or_null(t.result_path);
  j["error"] = json::or_null(t.error);
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
}

nlohmann::ordered_json serialize_film_task(const FilmTask& t) {
  OJson j;
  to_json(j, t);
  return j;
}

AppError film_task_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("成片任务 '{}' 不存在", id));
}

Result<std::int64_t> insert_film_task(db::Database& db, std::int64_t project_id, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    auto r = conn.run("INSERT INTO film_task (project_id, chapter_id, status) VALUES (?1, ?2, 'pending')",
                      project_id, chapter_id);
    if (!r) return fail(r.error());
    // Read under the same hold as the insert; once the lock is released, another thread's insert
    // could replace the connection's last row id.
    return conn.last_insert_rowid();
  });
}

// Clears the error of an earlier attempt but leaves result_path alone, so a job run again still
// shows its previous result. An unknown id succeeds without changing anything.
Status mark_film_task_running(db::Database& db, std::int64_t id) {
  auto r =
      db::write_changed(db,
                        "UPDATE film_task SET status = 'running', error = NULL, updated_at = datetime('now', "
                        "'localtime') WHERE id = ?1",
                        id);
  if (!r) return fail(r.error());
  return {};
}

Result<bool> mark_film_task_done(db::Database& db, std::int64_t id, const std::string& result_path) {
  return db::write_changed(
      db,
      "UPDATE film_task SET status = 'done', result_path = ?2, error = NULL, updated_at = "
      "datetime('now', 'localtime') WHERE id = ?1",
      id, result_path);
}

// The message is made valid UTF-8 before it is stored, since error texts can carry stray bytes
// that strict JSON output of the row would reject. result_path keeps its value.
Status mark_film_task_failed(db::Database& db, std::int64_t id, const std::string& error) {
  auto r =
      db::write_changed(db,
                        "UPDATE film_task SET status = 'failed', error = ?2, updated_at = datetime('now', "
                        "'localtime') WHERE id = ?1",
                        id, utf8::to_valid_lossy(error));
  if (!r) return fail(r.error());
  return {};
}

Status mark_film_task_cancelled(db::Database& db, std::int64_t id) {
  auto r = db::write_changed(db,
                             "UPDATE film_task SET status = 'cancelled', error = '已取消', updated_at = "
                             "datetime('now', 'localtime') WHERE id = ?1",
                             id);
  if (!r) return fail(r.error());
  return {};
}

// Uses the list query even for one id: an empty list becomes NotFound, otherwise the first row is
// moved out.
Result<FilmTask> load_film_task(db::Database& db, std::int64_t id) {
  auto list = load_list(db, kOneSql, id);
  if (!list) return fail(list.error());
  if (list->empty()) return fail(film_task_not_found(id));
  return std::move(list->front());
}

Result<std::vector<FilmTask>> load_film_tasks(db::Database& db, std::int64_t chapter_id) {
  return load_list(db, kChapterSql, chapter_id);
}

Result<std::vector<FilmTask>> load_work_film_tasks(db::Database& db, std::int64_t project_id) {
  return load_list(db, kWorkSql, project_id);
}

}  // namespace tz
