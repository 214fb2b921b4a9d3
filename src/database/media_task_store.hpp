// Media job rows (shot pictures, speech, video clips): the record, its JSON form and every statement on the
// media_task table.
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

struct MediaTask {
  std::int64_t id = 0;
  std::int64_t shot_id = 0;
  std::string kind;  // "video", "tts" or "image"
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> external_task_id;
  std::string status;  // "pending", "running", "done", "failed" or "cancelled"
  std::optional<std::string> result_path;
  std::optional<std::string> error;
  std::string created_at;
  std::string updated_at;
};

// The JSON form of a task (serialize_media_task): ten keys in field order, absent values as null.
void to_json(nlohmann::ordered_json& j, const MediaTask& t);
nlohmann::ordered_json serialize_media_task(const MediaTask& t);

AppError media_task_not_found(std::int64_t id);  // "任务 '{}' 不存在"

Result<std::int64_t> insert_media_task(db::Database& db, std::int64_t shot_id, const std::string& kind,
                                       std::optional<std::int64_t> provider_id);
// The writers answer the number of rows changed; an unknown id changes nothing and is no error.
Result<int> mark_media_task_submitted(db::Database& db, std::int64_t id, const std::string& external_task_id);
Result<int> mark_media_task_done(db::Database& db, std::int64_t id, const std::string& result_path);
Result<int> mark_media_task_failed(db::Database& db, std::int64_t id, const std::string& error);
Result<int> mark_media_task_cancelled(db::Database& db, std::int64_t id);

Result<std::optional<MediaTask>> load_media_task(db::Database& db, std::int64_t id);
// A shot's tasks of one kind (exact match), newest first.
Result<std::vector<MediaTask>> load_shot_media_tasks(db::Database& db, std::int64_t shot_id,
                                                     const std::string& kind);
// Pending and running tasks, oldest first.
Result<std::vector<MediaTask>> load_unfinished_media_tasks(db::Database& db);
// Every task of the chapter's live shots, newest first; tasks of soft-deleted shots are left out.
Result<std::vector<MediaTask>> load_chapter_media_tasks(db::Database& db, std::int64_t chapter_id);
// The same for every chapter of a work (live or not) in one read, newest first, each with its shot's chapter.
struct ChapterMediaTask {
  std::int64_t chapter_id = 0;
  MediaTask task;
};
Result<std::vector<ChapterMediaTask>> load_work_media_tasks(db::Database& db, std::int64_t project_id);

}  // namespace tz
