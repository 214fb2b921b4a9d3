// Timeline events of the story bible: the record, its input and the operations on the timeline table.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

struct Timeline {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string time_label;
  std::string event;
  std::optional<std::int64_t> related_chapter_id;
  std::int64_t order_index = 0;
  std::string created_at;
  std::string updated_at;
};

struct TimelineInput {
  std::int64_t project_id = 0;
  std::string time_label;
  std::string event;
  std::optional<std::int64_t> related_chapter_id;
  // Absent: the next free index of the work on insert; the stored index on update.
  std::optional<std::int64_t> order_index;
};

void to_json(nlohmann::ordered_json& j, const Timeline& t);
std::expected<TimelineInput, std::string> read_timeline_input(const nlohmann::ordered_json& v);

AppError timeline_not_found(std::int64_t id);  // "时间线条目 '{}' 不存在"

// Live events of a work by index, equal indexes in creation order.
Result<std::vector<Timeline>> load_timeline(db::Database& db, std::int64_t project_id);
// Inserts without checks; without an index the event goes one past the work's largest live index, fixed
// under the same hold of the lock as the insert.
Result<std::int64_t> insert_timeline(db::Database& db, const TimelineInput& input);
// Refuses a blank event, then inserts.
Result<std::int64_t> add_timeline(db::Database& db, const TimelineInput& input);
// Replaces label, event and chapter link of a live event; the index only when given.
Status update_timeline_fields(db::Database& db, std::int64_t id, const TimelineInput& input);
// Nothing is renumbered.
Status soft_delete_timeline(db::Database& db, std::int64_t id);

}  // namespace tz
