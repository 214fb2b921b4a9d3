// Works (projects): the record, its input and the operations on the project table.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct Project {
  std::int64_t id = 0;
  std::string title;
  std::string genre;
  std::string summary;
  std::int64_t word_goal = 0;
  std::string status;
  std::optional<std::string> cover_path;
  std::string art_style;
  std::string style_prompt;
  std::string style_sample;
  std::optional<std::string> bgm_path;
  double bgm_volume = 0.2;
  std::string content_type;
  // Computed when read: over the work's live chapters.
  std::int64_t word_count = 0;
  std::int64_t chapter_count = 0;
  std::string created_at;
  std::string updated_at;
};

struct ProjectInput {
  std::string title;
  std::optional<std::string> genre;
  std::optional<std::string> summary;
  std::optional<std::int64_t> word_goal;
  std::optional<std::string> status;
  std::optional<std::string> cover_path;
  std::optional<std::string> art_style;
  std::optional<std::string> style_prompt;
  std::optional<std::string> style_sample;
  std::optional<std::string> content_type;
};

void to_json(nlohmann::ordered_json& j, const Project& p);
std::expected<ProjectInput, std::string> read_project_input(const nlohmann::ordered_json& v);

AppError project_not_found(std::int64_t id);  // "工程 '{}' 不存在"
AppError work_not_found(std::int64_t id);     // "作品 '{}' 不存在"

Result<std::optional<Project>> load_project(db::Database& db, std::int64_t id);
// The same record without the chapter totals (word_count and chapter_count stay 0), for readers of the
// work's own fields that run once per chapter, such as the prompt builders: the totals walk every chapter
// of the work (in the totals index).
Result<std::optional<Project>> load_project_fields(db::Database& db, std::int64_t id);
Result<Project> get_project_or_not_found(db::Database& db, std::int64_t id);
// Live works, newest change first; a non-empty search matches title or summary with LIKE.
Result<std::vector<Project>> load_projects(db::Database& db, const std::optional<std::string>& search);
// Works in the recycle bin, most recently deleted first.
Result<std::vector<Project>> load_deleted_projects(db::Database& db);

// Checks the title (and that a given cover path is a safe relative path), fills the style defaults, inserts.
Result<std::int64_t> add_project(db::Database& db, const ProjectInput& input);
// Inserts with the create defaults; checks nothing (callers check the title).
Result<std::int64_t> insert_project(db::Database& db, const ProjectInput& input);
Status update_project_fields(db::Database& db, std::int64_t id, const ProjectInput& input);
Result<bool> soft_delete_project(db::Database& db, std::int64_t id);
Status restore_project(db::Database& db, std::int64_t id);
// The command forms of the writers above: no row changed is NotFound.
Status delete_project(db::Database& db, std::int64_t id);
Status clear_project_cover(db::Database& db, std::int64_t id);
Status clear_project_bgm(db::Database& db, std::int64_t id);

Result<bool> store_project_cover_path(db::Database& db, std::int64_t id,
                                      const std::optional<std::string>& path);
Result<bool> store_project_bgm_path(db::Database& db, std::int64_t id,
                                    const std::optional<std::string>& path);
Status assign_project_art_style(db::Database& db, std::int64_t id, const std::string& text);
Status assign_project_style_prompt(db::Database& db, std::int64_t id, const std::string& text);
Status assign_project_style_sample(db::Database& db, std::int64_t id, const std::string& text);
// Clamps to 0.0..1.0 before writing.
Status assign_project_bgm_volume(db::Database& db, std::int64_t id, double volume);
Result<bool> project_has_images(db::Database& db, std::int64_t id);

// Trimmed text, or nothing when blank.
std::optional<std::string> trim_to_option(std::string_view text);

}  // namespace tz
