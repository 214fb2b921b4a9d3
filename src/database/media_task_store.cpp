/*
 * Keeps media job rows in the media_task table and moves them through their statuses, from
 * 'pending' at insert to 'running', 'done', 'failed' or 'cancelled'. Readers build their SQL from
 * two shared column lists, and map_media_task_row turns a result row into a MediaTask by column
 * position, so the lists and the mapper have to change together. The status writers go through
 * write, which answers how many rows changed. None of them looks at the status a row already has,
 * so a caller that cares about the order of changes must check it first.
 */
#include "database/media_task_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "shared/json_optional.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

// The order matters: map_media_task_row reads these ten columns as 0 to 9. The trailing space
// keeps the clause appended below from running into the table name.
constexpr const char* kColumns =
    "SELECT id, shot_id, kind, provider_id, external_task_id, status, result_path, error, created_at, "
    "updated_at FROM media_task ";
const std::string kOneSql = std::string(kColumns) + "WHERE id = ?1";
const std::string kShotSql = std::string(kColumns) + "WHERE shot_id = ?1 AND kind = ?2 ORDER BY id DESC";
// Oldest first, by ascending id, unlike the other lists here.
const std::string kUnfinishedSql =
    std::string(kColumns) + "WHERE status IN ('pending','running') ORDER BY id ASC";
// The tasks of shots with the shot's chapter after the task's own columns.
constexpr const char* kJoinedColumns =
    "SELECT mt.id, mt.shot_id, mt.kind, mt.provider_id, mt.external_task_id, mt.status, mt.result_path, "
    "mt.error, mt.created_at, mt.updated_at, s.chapter_id FROM media_task mt JOIN storyboard_shot s ON "
    "mt.shot_id = s.id ";
const std::string kChapterSql =
    std::string(kJoinedColumns) + "WHERE s.chapter_id = ?1 AND s.deleted_at IS NULL ORDER BY mt.id DESC";
// The subquery does not look at the chapter's own deleted_at, so tasks in a deleted chapter are
// still listed as long as their shot is live.
const std::string kWorkSql = std::string(kJoinedColumns) +
                             "WHERE s.chapter_id IN (SELECT id FROM chapter WHERE project_id = ?1) AND "
                             "s.deleted_at IS NULL ORDER BY mt.id DESC";

// Serves both column lists, because the joined one repeats the same ten columns first and adds the
// chapter id after them as column 10.
Result<MediaTask> map_media_task_row(const db::Stmt& st) {
  db::Row row(st);
  MediaTask t;
  t.id = row.i64(0);
  t.shot_id = row.i64(1);
  t.kind = row.text(2);
  t.provider_id = row.opt_i64(3);
  t.external_task_id = row.opt_text(4);
  t.status = row.text(5);
  t.result_path = row.opt_text(6);
  t.error = row.opt_text(7);
  // Rows written before errors were repaired on the way in may hold a provider's raw bytes.
  if (t.error) t.error = utf8::to_valid_lossy(*t.error);
  t.created_at = row.text(8);
  t.updated_at = row.text(9);
  // The reads above report nothing one by one; the row's status is asked once at the end, and a
  // bad read drops the whole task.
  if (auto s = row.status(); !s) return fail(s.error());
  return t;
}

// Runs a query whose rows are plain tasks, with the arguments bound in order from ?1. An empty
// result is an empty list, not an error.
template <class... Args>
Result<std::vector<MediaTask>> load_list(db::Database& db, const std::string& sql, const Args&... args) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<MediaTask>> {
    return conn.query_rows(sql, map_media_task_row, args...);
  });
}

template <class... Args>
Result<int> write(db::Database& db, const char* sql, const Args&... args) {
  // The change count belongs to the connection's latest statement, so it is read in the same
  // db.with call as the update.
  return db.with([&](db::Connection& conn) -> Result<int> {
    auto r = conn.run(sql, args...);
    if (!r) return fail(r.error());
    return conn.changes();
  });
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MediaTask& t) {
  j = OJson::object();
  j["id"] = t.id;
  j["shot_id"] = t.shot_id;
  j["kind"] = t.kind;
  j["provider_id"] = json::or_null(t.provider_id);
  j["external_task_id"] = json::or_null(t.external_task_id);
  j["status"] = t.status;
  j["result_path"] = json::or_null(t.result_path);
  j["error"] = json::or_null(t.error);
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
}

// Names the ordered type in its result, so the keys keep the order in which to_json adds them.
nlohmann::ordered_json serialize_media_task(const MediaTask& t) {
  OJson j;
  to_json(j, t);
  return j;
}

AppError media_task_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("任务 '{}' 不存在", id));
}

// A new task begins as 'pending' with no external id, result or error named. The new id is read in
// the same db.with call, before another insert on the connection could replace it.
Result<std::int64_t> insert_media_task(db::Database& db, std::int64_t shot_id, const std::string& kind,
                                       std::optional<std::int64_t> provider_id) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    auto r =
        conn.run("INSERT INTO media_task (shot_id, kind, provider_id, status) VALUES (?1, ?2, ?3, 'pending')",
                 shot_id, kind, provider_id);
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
  });
}

Result<int> mark_media_task_submitted(db::Database& db, std::int64_t id,
                                      const std::string& external_task_id) {
  return write(
      db,
      "UPDATE media_task SET external_task_id = ?2, status = 'running', updated_at = datetime('now', "
      "'localtime') WHERE id = ?1",
      id, external_task_id);
}

// Clears the error too, so a task that failed earlier and then succeeded does not show a stale
// message beside its result.
Result<int> mark_media_task_done(db::Database& db, std::int64_t id, const std::string& result_path) {
  return write(db,
               "UPDATE media_task SET status = 'done', result_path = ?2, error = NULL, updated_at = "
               "datetime('now', 'localtime') WHERE id = ?1",
               id, result_path);
}

// The text is repaired before it is stored, since nlohmann::json by default throws when it dumps a
// string that is not valid UTF-8. An earlier result_path stays in the row.
Result<int> mark_media_task_failed(db::Database& db, std::int64_t id, const std::string& error) {
  return write(
      db,
      "UPDATE media_task SET status = 'failed', error = ?2, updated_at = datetime('now', 'localtime') "
      "WHERE id = ?1",
      id, utf8::to_valid_lossy(error));
}

Result<int> mark_media_task_cancelled(db::Database& db, std::int64_t id) {
  return write(db,
               "UPDATE media_task SET status = 'cancelled', error = '已取消', updated_at = datetime('now', "
               "'localtime') WHERE id = ?1",
               id);
}

// An unknown id gives a successful but empty optional; an error means the read itself failed.
Result<std::optional<MediaTask>> load_media_task(db::Database& db, std::int64_t id) {
  auto list = load_list(db, kOneSql, id);
  if (!list) return fail(list.error());
  if (list->empty()) return std::optional<MediaTask>{};
  return std::optional<MediaTask>(std::move(list->front()));
}

Result<std::vector<MediaTask>> load_shot_media_tasks(db::Database& db, std::int64_t shot_id,
                                                     const std::string& kind) {
  return load_list(db, kShotSql, shot_id, kind);
}

Result<std::vector<MediaTask>> load_unfinished_media_tasks(db::Database& db) {
  return load_list(db, kUnfinishedSql);
}

Result<std::vector<MediaTask>> load_chapter_media_tasks(db::Database& db, std::int64_t chapter_id) {
  return load_list(db, kChapterSql, chapter_id);
}

Result<std::vector<ChapterMediaTask>> load_work_media_tasks(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<ChapterMediaTask>> {
    return conn.query_rows(
        kWorkSql,
        [](const db::Stmt& st) -> Result<ChapterMediaTask> {
          auto task = map_media_task_row(st);
          if (!task) return fail(task.error());
          // The mapper's Row is gone by now, so a second one over the same statement reads column
          // 10, and its status needs a check of its own.
          db::Row row(st);
          ChapterMediaTask t{row.i64(10), std::move(*task)};
          if (auto s = row.status(); !s) return fail(s.error());
          return t;
        },
        project_id);
  });
}

}  // namespace tz
