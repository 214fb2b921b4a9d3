// Chapter film job rows: the record, its JSON form and every statement on the film_task table.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct FilmTask {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::string status;  // "pending", "running", "done", "failed" or "cancelled"
  std::optional<std::string> result_path;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;
};

// The JSON form (serialize_film_task): eight keys in field order, absent values as null.
void to_json(nlohmann::ordered_json& j, const FilmTask& t);
nlohmann::ordered_json serialize_film_task(const FilmTask& t);

AppError film_task_not_found(std::int64_t id);  // "成片任务 '{}' 不存在"

Result<std::int64_t> insert_film_task(db::Database& db, std::int64_t project_id, std::int64_t chapter_id);
Status mark_film_task_running(db::Database& db, std::int64_t id);
// True when a row was changed; an unknown id is no error.
Result<bool> mark_film_task_done(db::Database& db, std::int64_t id, const std::string& result_path);
Status mark_film_task_failed(db::Database& db, std::int64_t id, const std::string& error);
// A job stopped by the user: "cancelled" with the error "已取消", as media tasks read.
Status mark_film_task_cancelled(db::Database& db, std::int64_t id);
// NotFound when no row has the id.
Result<FilmTask> load_film_task(db::Database& db, std::int64_t id);
// Every film task of a chapter, of every status, newest first.
Result<std::vector<FilmTask>> load_film_tasks(db::Database& db, std::int64_t chapter_id);
// The same for every chapter of a work (live or not) in one read, newest first; callers group them by
// `chapter_id`.
Result<std::vector<FilmTask>> load_work_film_tasks(db::Database& db, std::int64_t project_id);

}  // namespace tz
