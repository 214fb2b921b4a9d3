// Storyboard shots: the record and its JSON form, the input, the readers, the inserter and the field update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct StoryboardShot {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::int64_t shot_no = 0;
  std::int64_t order_index = 0;
  std::string scene;
  std::string shot_type;
  std::string visual_kind;  // left out of the JSON form when empty
  std::vector<std::string> characters;
  std::string action;
  std::string dialogue;
  std::string narration;
  std::string emotion;
  std::string camera;
  std::string angle;
  std::string composition;
  std::string lens;
  std::string lighting;
  std::string speaker;
  std::string image_prompt;
  std::string negative_prompt;
  std::string notes;
  std::optional<std::string> image_path;
  std::string status;
  std::optional<std::string> seed;
  std::string created_at;
  std::string updated_at;
};

// The 21 fields in their declaration order (also the order of the array form).
struct StoryboardShotInput {
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::optional<std::int64_t> shot_no;
  std::optional<std::int64_t> order_index;
  std::optional<std::string> scene;
  std::optional<std::string> shot_type;
  std::optional<std::string> visual_kind;
  std::optional<std::vector<std::string>> characters;
  std::optional<std::string> action;
  std::optional<std::string> dialogue;
  std::optional<std::string> narration;
  std::optional<std::string> emotion;
  std::optional<std::string> camera;
  std::optional<std::string> angle;
  std::optional<std::string> composition;
  std::optional<std::string> lens;
  std::optional<std::string> lighting;
  std::optional<std::string> speaker;
  std::optional<std::string> image_prompt;
  std::optional<std::string> negative_prompt;
  std::optional<std::string> notes;
};

void to_json(nlohmann::ordered_json& j, const StoryboardShot& s);
// An object, or an array of exactly 21 values (null for an absent optional one).
std::expected<StoryboardShotInput, std::string> read_storyboard_shot_input(const nlohmann::ordered_json& v);
// A stored shot read back (package manifests): visual_kind, speaker, angle, composition, lens and lighting
// may be absent, image_path and seed absent or null; every other key is required.
std::expected<StoryboardShot, std::string> read_storyboard_shot(const nlohmann::ordered_json& v);

AppError shot_not_found(std::int64_t id);  // "分镜 '{}' 不存在"

// Live shots of a chapter by position, equal positions in creation order.
Result<std::vector<StoryboardShot>> load_chapter_shots(db::Database& db, std::int64_t chapter_id);
// The live shots of every chapter of a work (live or not) in one read, each chapter's in the order of
// load_chapter_shots; callers group them by `chapter_id`.
Result<std::vector<StoryboardShot>> load_work_chapter_shots(db::Database& db, std::int64_t project_id);
Result<std::optional<StoryboardShot>> load_shot(db::Database& db, std::int64_t id);
// What the material fill matches a shot by, for the live shots of a chapter in the order of
// load_chapter_shots: a narrow read that leaves the other columns and the character list alone.
struct ShotPrompt {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string shot_type;
  std::string visual_kind;
  std::string image_prompt;
};
Result<std::vector<ShotPrompt>> load_chapter_shot_prompts(db::Database& db, std::int64_t chapter_id);

// Inserts without checks. Without an order_index the shot goes one past the chapter's largest live
// position, fixed under the same hold of the lock as the insert; without a shot_no it is that position + 1.
Result<std::int64_t> insert_shot(db::Database& db, const StoryboardShotInput& input);
// Appends shots to the end of a chapter in list order, after soft-deleting its live shots when `replace`;
// answers how many were inserted. One hold of the lock and one transaction for the whole list; a failing
// insert undoes the clearing and every insert before it.
Result<std::uint64_t> append_chapter_shots(db::Database& db, std::int64_t chapter_id,
                                           std::span<const StoryboardShotInput> inputs, bool replace);
// Writes the editable fields of a live shot that the input holds (an empty text or list clears its field);
// every absent field keeps its stored value. Chapter, work and position never change here.
Status update_shot_fields(db::Database& db, std::int64_t id, const StoryboardShotInput& input);
// The same write for a writer that says what it believed each field it sends held (`base`, the fields of the
// input it also holds): answers the names (JSON keys) of the written fields that held something else, neither
// the base nor the new value - another writer's change, now replaced. Fields the base leaves out are not
// checked. The read and the write are one transaction.
Result<std::vector<std::string>> update_shot_fields_over(db::Database& db, std::int64_t id,
                                                         const StoryboardShotInput& input,
                                                         const StoryboardShotInput& base);

// Soft-deletes every live shot of a chapter; answers how many (0 for an empty or unknown chapter).
Result<std::uint64_t> soft_delete_chapter_shots(db::Database& db, std::int64_t chapter_id);
// Gives each listed live shot of the chapter its position in the list (0, 1, ...) under one hold of the lock.
// Ids that name no live shot of the chapter change nothing; shot_no is kept, unlisted shots keep their
// positions. One transaction: on a failing statement no shot moves.
Status reorder_chapter_shots(db::Database& db, std::int64_t chapter_id, std::span<const std::int64_t> ids);
// A live shot's picture, status and seed in one write, each value as given (absent writes NULL); answers
// whether a row changed.
Result<bool> set_shot_image(db::Database& db, std::int64_t id, const std::optional<std::string>& image_path,
                            const std::string& status, const std::optional<std::string>& seed);
// Soft-deletes one live shot; NotFound "分镜 '{}' 不存在" when there is none.
Status soft_delete_shot(db::Database& db, std::int64_t id);

// The next entry of `list` from `pos` that is not blank, trimmed; `pos` moves past it.
std::optional<std::string> next_non_blank(std::span<const std::string> list, std::size_t& pos);
// The non-blank entries, trimmed, joined with "、".
std::string join_non_blank(std::span<const std::string> list);

// The next finished picture from `pos`: for a shot with status "done" and a non-blank image_path, the data
// folder joined with the stored path. Stored paths that would leave the data folder are passed over.
std::optional<std::filesystem::path> done_task_result_path(std::span<const StoryboardShot> shots,
                                                           const std::filesystem::path& data_dir,
                                                           std::size_t& pos);

}  // namespace tz
