/*
 * Keeps timeline events in the timeline table and converts them to and from JSON. Input parsed by
 * read_timeline_input goes through add_timeline or update_timeline_fields, which check the event
 * text before any SQL runs, and rows come back through map_timeline_row. Deleting only stamps
 * deleted_at, and the load, update and delete statements filter on that column, so a deleted row
 * is out of their reach.
 */
#include "database/timeline_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "database/order_index.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

Status check_event(const std::string& event) {
  if (utf8::is_blank(event)) return fail(AppError::invalid_input("事件内容不能为空"));
  return {};
}

// Columns are read by position, so the indexes 0 to 7 must match the SELECT list in load_timeline.
// The single reads report nothing themselves; status() is asked once after the last one, and an
// error there discards the whole record.
Result<Timeline> map_timeline_row(const db::Stmt& st) {
  db::Row row(st);
  Timeline t;
  t.id = row.i64(0);
  t.project_id = row.i64(1);
  t.time_label = row.text(2);
  t.event = row.text(3);
  t.related_chapter_id = row.opt_i64(4);
  t.order_index = row.i64(5);
  t.created_at = row.text(6);
  t.updated_at = row.text(7);
  if (auto s = row.status(); !s) return fail(s.error());
  return t;
}

}  // namespace

AppError timeline_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("时间线条目 '{}' 不存在", id));
}

void to_json(nlohmann::ordered_json& j, const Timeline& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  j["project_id"] = t.project_id;
  j["time_label"] = t.time_label;
  j["event"] = t.event;
  // The key is written even without a linked chapter, as null. Both branches are wrapped in
  // ordered_json because the conditional needs one common type.
  j["related_chapter_id"] =
      t.related_chapter_id ? nlohmann::ordered_json(*t.related_chapter_id) : nlohmann::ordered_json(nullptr);
  j["order_index"] = t.order_index;
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
}

std::expected<TimelineInput, std::string> read_timeline_input(const nlohmann::ordered_json& v) {
  // These are the same five keys that are read below, so a new field has to be added in both
  // places.
  json::ObjectReader r(v, "TimelineInput",
                       {"project_id", "time_label", "event", "related_chapter_id", "order_index"});
  TimelineInput in;
  in.project_id = r.req<std::int64_t>("project_id");
  in.time_label = r.req<std::string>("time_label");
  in.event = r.req<std::string>("event");
  in.related_chapter_id = r.opt<std::int64_t>("related_chapter_id");
  in.order_index = r.opt<std::int64_t>("order_index");
  return r.finish(std::move(in));
}

Result<std::vector<Timeline>> load_timeline(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Timeline>> {
    // Nothing here keeps order_index unique, since insert and update store a given index as it is.
    // Two events may both hold 3, and the id then settles their order.
    return conn.query_rows(
        "SELECT id, project_id, time_label, event, related_chapter_id, order_index, created_at, updated_at "
        "FROM timeline WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id ASC",
        map_timeline_row, project_id);
  });
}

Result<std::int64_t> insert_timeline(db::Database& db, const TimelineInput& in) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    // The index is read and used under this one hold of the lock, so concurrent appends stay distinct.
    std::int64_t position = 0;
    // A given index is used unchanged, even 0 or one already taken. Without one, live indexes 0, 1
    // and 4 lead to 5: the gap is not filled.
    if (in.order_index) {
      position = *in.order_index;
    } else {
      auto next = db::next_order_index(conn, "timeline", "project_id", in.project_id);
      if (!next) return fail(next.error());
      position = *next;
    }
    auto r = conn.run(
        "INSERT INTO timeline (project_id, time_label, event, related_chapter_id, order_index) VALUES (?1, "
        "?2, "
        "?3, ?4, ?5)",
        in.project_id, in.time_label, in.event, in.related_chapter_id, position);
    if (!r) return fail(r.error());
    // Read inside the same callback as the insert, because the value belongs to the connection and
    // a later insert on it would replace it.
    return conn.last_insert_rowid();
  });
}

Result<std::int64_t> add_timeline(db::Database& db, const TimelineInput& in) {
  if (auto s = check_event(in.event); !s) return fail(s.error());
  return insert_timeline(db, in);
}

// An absent order_index binds NULL, so COALESCE keeps the stored one: a stored 4 stays 4, while a
// given 0 is written as 0. The chapter link has no such fallback, so leaving it out clears it. The
// input's project_id is not used, so an event stays in its work.
Status update_timeline_fields(db::Database& db, std::int64_t id, const TimelineInput& in) {
  if (auto s = check_event(in.event); !s) return s;
  return db::write_live_row(
      db, &timeline_not_found, id,
      "UPDATE timeline SET time_label = ?2, event = ?3, related_chapter_id = ?4, order_index = "
      "COALESCE(?5, order_index), updated_at = datetime('now', 'localtime') WHERE id = ?1 AND "
      "deleted_at IS NULL",
      in.time_label, in.event, in.related_chapter_id, in.order_index);
}

Status soft_delete_timeline(db::Database& db, std::int64_t id) {
  return db::write_live_row(
      db, &timeline_not_found, id,
      "UPDATE timeline SET deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL");
}

}  // namespace tz
