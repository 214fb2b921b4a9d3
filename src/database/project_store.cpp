/*
 * Reads and writes the works in the project table, including their recycle bin, which is just a
 * deleted_at that is not NULL. Reads select one fixed column list and map it by position, then
 * fill the word and chapter totals with a second query on the same connection. Creation checks the
 * input, fills blank style texts from the settings and then inserts. Later writes touch only live
 * rows: the store forms answer whether a row changed, while the assign, clear and delete forms
 * answer a Status. Two not-found messages are in use, so callers see a different wording depending
 * on the operation.
 */
#include "database/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "database/config_store.hpp"
#include "database/db.hpp"
#include "shared/data_paths.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// A Project's columns, with its two totals read apart (totals_of) under the same hold of the lock: one pass
// over the totals index (project_id, deleted_at, word_count) gives both, where a count and a sum in the row's
// query would walk the work's chapters twice.
constexpr const char* kProjectFieldsBefore =
    "SELECT id, title, genre, summary, word_goal, status, cover_path, created_at, updated_at, ";
// The list is split here because the two totals sit between the halves, after the nine columns 0
// to 8. These six follow as 11 to 16.
constexpr const char* kProjectFieldsAfter =
    "art_style, style_prompt, bgm_path, bgm_volume, content_type, style_sample FROM project ";
// The zeros hold places 9 and 10 for the totals, so map_project_row can read the row at fixed
// positions, and they are what a reader sees when the totals are not loaded.
const std::string kProjectColumns =
    std::string(kProjectFieldsBefore) + "0 AS word_count, 0 AS chapter_count, " + kProjectFieldsAfter;
// SUM over no rows is NULL, so COALESCE turns it into 0 for a work without live chapters; COUNT
// gives 0 by itself.
const std::string kTotalsSql =
    "SELECT COALESCE(SUM(word_count), 0), COUNT(*) FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL";

const std::string kLoadProjectSql = kProjectColumns + "WHERE id = ?1 AND deleted_at IS NULL";
const std::string kListSql = kProjectColumns + "WHERE deleted_at IS NULL ORDER BY updated_at DESC";
// ?1 appears twice but is bound once. The parentheses are needed because AND binds tighter than
// OR: without them a deleted work would be found through its summary.
const std::string kSearchSql = kProjectColumns +
                               "WHERE deleted_at IS NULL AND (title LIKE ?1 OR summary LIKE ?1) ORDER BY "
                               "updated_at DESC";
const std::string kDeletedSql = kProjectColumns + "WHERE deleted_at IS NOT NULL ORDER BY deleted_at DESC";

AppError blank_title() {
  return AppError::invalid_input("书名不能为空");
}

// The indexes follow kProjectColumns, not the field order of Project: style_sample, for example,
// is column 16 although it is declared before bgm_path. A column added to the list shifts each
// index after it.
Result<Project> map_project_row(const db::Stmt& st) {
  db::Row row(st);
  Project p;
  p.id = row.i64(0);
  p.title = row.text(1);
  p.genre = row.text(2);
  p.summary = row.text(3);
  p.word_goal = row.i64(4);
  p.status = row.text(5);
  p.cover_path = row.opt_text(6);
  p.created_at = row.text(7);
  p.updated_at = row.text(8);
  p.word_count = row.i64(9);
  p.chapter_count = row.i64(10);
  p.art_style = row.text(11);
  p.style_prompt = row.text(12);
  p.bgm_path = row.opt_text(13);
  p.bgm_volume = row.real(14);
  p.content_type = row.text(15);
  p.style_sample = row.text(16);
  if (auto s = row.status(); !s) return fail(s.error());
  return p;
}

// Steps the statement to its end. The first failed step or unreadable row ends the read with its
// error, and the rows gathered so far are dropped.
Result<std::vector<Project>> collect_projects(db::Stmt& st) {
  std::vector<Project> out;
  for (;;) {
    auto has = st.step();
    if (!has) return fail(has.error());
    if (!*has) break;
    auto p = map_project_row(st);
    if (!p) return fail(p.error());
    out.push_back(std::move(*p));
  }
  return out;
}

// The word count and chapter count of the work's live chapters.
Status totals_of(db::Connection& conn, Project& p) {
  auto st = conn.prepare(kTotalsSql);
  if (!st) return fail(st.error());
  st->bind(1, p.id);
  // An aggregate without GROUP BY gives exactly one row, even for a work with no chapters, so only
  // a failed step is checked and not a missing row.
  auto has = st->step();
  if (!has) return fail(has.error());
  db::Row row(*st);
  p.word_count = row.i64(0);
  p.chapter_count = row.i64(1);
  return row.status();
}

// The listed works' rows, then their totals, under the caller's hold of the lock.
Result<std::vector<Project>> collect_projects_with_totals(db::Connection& conn, db::Stmt& st) {
  // The list statement is read to its end before the first totals query runs. The cost is one
  // further query per listed work.
  auto out = collect_projects(st);
  if (!out) return out;
  for (Project& p : *out) {
    if (auto ok = totals_of(conn, p); !ok) return fail(ok.error());
  }
  return out;
}

// One-column writer of a live row, answering whether a row changed.
template <class V>
Result<bool> store_column(db::Database& db, const char* sql, std::int64_t id, const V& value) {
  // The SQL must use ?1 for the id and ?2 for the value, as both column helpers pass them in that
  // order.
  return db::write_changed(db, sql, id, value);
}

// Like store_column, but goes through the live-row writer, which is handed work_not_found to build
// its error from the id.
template <class V>
Status assign_column(db::Database& db, const char* sql, std::int64_t id, const V& value) {
  return db::write_live_row(db, &work_not_found, id, sql, value);
}

// An absent text and one made of blanks count the same, so a form that sends an empty string still
// gets the default.
bool style_blank(const std::optional<std::string>& s) {
  return !s || utf8::is_blank(*s);
}

// Replaces a blank style text with the live, non-blank setting of that name; a read failure keeps it.
void apply_style_default(db::Database& db, std::optional<std::string>& field, const char* key) {
  if (!style_blank(field)) return;
  auto v = load_config_value(db, key);
  // Three conditions in a needed order: the read succeeded, the setting exists, and its text is
  // not blank. Each makes the next dereference valid.
  if (v && *v && !utf8::is_blank(**v)) field = std::move(**v);
}

}  // namespace

// Used by get_project_or_not_found, update_project_fields and delete_project; the cover, music and
// style writers use work_not_found instead.
AppError project_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("工程 '{}' 不存在", id));
}
AppError work_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("作品 '{}' 不存在", id));
}

// The keys come out in the order they are added here, which differs from the order of the struct's
// fields. Absent cover and music paths become null, so both keys are present in the output.
void to_json(nlohmann::ordered_json& j, const Project& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["title"] = p.title;
  j["genre"] = p.genre;
  j["summary"] = p.summary;
  j["word_goal"] = p.word_goal;
  j["status"] = p.status;
  j["cover_path"] = p.cover_path ? nlohmann::ordered_json(*p.cover_path) : nlohmann::ordered_json(nullptr);
  j["art_style"] = p.art_style;
  j["style_prompt"] = p.style_prompt;
  j["style_sample"] = p.style_sample;
  j["bgm_path"] = p.bgm_path ? nlohmann::ordered_json(*p.bgm_path) : nlohmann::ordered_json(nullptr);
  j["bgm_volume"] = p.bgm_volume;
  j["content_type"] = p.content_type;
  j["word_count"] = p.word_count;
  j["chapter_count"] = p.chapter_count;
  j["created_at"] = p.created_at;
  j["updated_at"] = p.updated_at;
}

// Only the title is required. The reads below carry no check of their own; a problem comes back as
// text from finish, which is why it must be the last call.
std::expected<ProjectInput, std::string> read_project_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ProjectInput",
                       {"title", "genre", "summary", "word_goal", "status", "cover_path", "art_style",
                        "style_prompt", "style_sample", "content_type"});
  ProjectInput in;
  in.title = r.req<std::string>("title");
  in.genre = r.opt<std::string>("genre");
  in.summary = r.opt<std::string>("summary");
  in.word_goal = r.opt<std::int64_t>("word_goal");
  in.status = r.opt<std::string>("status");
  in.cover_path = r.opt<std::string>("cover_path");
  in.art_style = r.opt<std::string>("art_style");
  in.style_prompt = r.opt<std::string>("style_prompt");
  in.style_sample = r.opt<std::string>("style_sample");
  in.content_type = r.opt<std::string>("content_type");
  return r.finish(std::move(in));
}

namespace {

// Shared by the full and the light loader. The row and its totals are read in one db.with call, so
// both come from the same hold of the connection.
Result<std::optional<Project>> load_project_by(db::Database& db, std::int64_t id, bool with_totals) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<Project>> {
    auto st = conn.prepare(kLoadProjectSql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    // No live row with this id: a success holding nothing, which also covers a work in the recycle
    // bin.
    if (!*has) return std::optional<Project>{};
    auto p = map_project_row(*st);
    if (!p) return fail(p.error());
    if (with_totals) {
      if (auto ok = totals_of(conn, *p); !ok) return fail(ok.error());
    }
    return std::optional<Project>(std::move(*p));
  });
}

}  // namespace

Result<std::optional<Project>> load_project(db::Database& db, std::int64_t id) {
  return load_project_by(db, id, true);
}

Result<std::optional<Project>> load_project_fields(db::Database& db, std::int64_t id) {
  return load_project_by(db, id, false);
}

// Turns the empty answer of load_project into an error, for callers that cannot go on without the
// work. The first star opens the Result, the second the optional.
Result<Project> get_project_or_not_found(db::Database& db, std::int64_t id) {
  auto p = load_project(db, id);
  if (!p) return fail(p.error());
  if (!*p) return fail(project_not_found(id));
  return std::move(**p);
}

Result<std::vector<Project>> load_projects(db::Database& db, const std::optional<std::string>& search) {
  // Bound as a parameter, not escaped: "%" and "_" typed by the user act as wildcards.
  const bool searching = search && !search->empty();
  // A search for "rain" becomes "%rain%" and matches anywhere in the text. The string is made
  // outside the lambda, so it outlives the statement it is bound to.
  const std::string pattern = searching ? fmt::format("%{}%", *search) : std::string();
  return db.with([&](db::Connection& conn) -> Result<std::vector<Project>> {
    auto st = conn.prepare(searching ? kSearchSql : kListSql);
    if (!st) return fail(st.error());
    // The plain list has no parameter, so binding is done only for the search statement; the
    // choice must match the one made in prepare.
    if (searching) st->bind(1, pattern);
    return collect_projects_with_totals(conn, *st);
  });
}

Result<std::vector<Project>> load_deleted_projects(db::Database& db) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Project>> {
    auto st = conn.prepare(kDeletedSql);
    if (!st) return fail(st.error());
    return collect_projects_with_totals(conn, *st);
  });
}

// Absent texts are stored as empty strings, the goal as 0, the status as "草稿" and the content type
// as "novel", while an absent cover stays NULL. The music columns are not named, so the table's
// own defaults apply to them.
Result<std::int64_t> insert_project(db::Database& db, const ProjectInput& in) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    auto r = conn.run(
        "INSERT INTO project (title, genre, summary, word_goal, status, cover_path, art_style, style_prompt, "
        "content_type, style_sample) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        in.title, in.genre.value_or(""), in.summary.value_or(""), in.word_goal.value_or(0),
        in.status.value_or("草稿"), in.cover_path, in.art_style.value_or(""), in.style_prompt.value_or(""),
        in.content_type.value_or("novel"), in.style_sample.value_or(""));
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
  });
}

// Checks come first, so a refused title or cover path leaves no row and costs no settings read.
Result<std::int64_t> add_project(db::Database& db, const ProjectInput& input) {
  if (utf8::is_blank(input.title)) return fail(blank_title());
  // A cover path is later joined to the data folder and read back; refuse one that could leave it.
  // A blank one is read as "no cover" and never joined, so it passes.
  if (input.cover_path && !utf8::is_blank(*input.cover_path)) {
    if (auto ok = data_paths::check_relative(*input.cover_path); !ok) return fail(ok.error());
  }
  // With both style texts given there is nothing to fill, so the input is inserted without a copy
  // or a look at the settings.
  if (!style_blank(input.style_prompt) && !style_blank(input.style_sample)) return insert_project(db, input);
  // The caller's input is const, so the defaults go into a copy. Each is filled on its own: a
  // given style_prompt is kept while a blank style_sample takes its setting.
  ProjectInput copy = input;
  apply_style_default(db, copy.style_prompt, "default_style_prompt");
  apply_style_default(db, copy.style_sample, "default_style_sample");
  return insert_project(db, copy);
}

// Writes five fields at once, and an absent one is overwritten with its default rather than kept:
// input without a word_goal resets the goal to 0. The cover path, style texts and content type in
// the input are ignored here and have writers or an insert of their own.
Status update_project_fields(db::Database& db, std::int64_t id, const ProjectInput& in) {
  if (utf8::is_blank(in.title)) return fail(blank_title());
  return db::write_live_row(
      db, &project_not_found, id,
      "UPDATE project SET title = ?2, genre = ?3, summary = ?4, word_goal = ?5, status = ?6, updated_at = "
      "datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
      in.title, in.genre.value_or(""), in.summary.value_or(""), in.word_goal.value_or(0),
      in.status.value_or("草稿"));
}

// Only stamps deleted_at; the work's chapters and shots are not touched. The condition on
// deleted_at makes a second call change nothing and answer false, so the first deletion time is
// kept.
Result<bool> soft_delete_project(db::Database& db, std::int64_t id) {
  return db::write_changed(
      db, "UPDATE project SET deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
      id);
}

Status restore_project(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Status {
    auto r = conn.run("UPDATE project SET deleted_at = NULL WHERE id = ?1 AND deleted_at IS NOT NULL", id);
    if (!r) return r;
    // Reached for an unknown id and also for a work that is still live, which is why the message
    // names both cases. The count has to be read before another statement runs on the connection.
    if (conn.changes() == 0)
      return fail(AppError::not_found(fmt::format("工程 '{}' 不存在或未在回收站", id)));
    return {};
  });
}

// Despite its name it removes no row: it is the soft delete with "nothing changed" turned into an
// error, so restore_project can bring the work back. Deleting the same work twice fails the second
// time.
Status delete_project(db::Database& db, std::int64_t id) {
  auto changed = soft_delete_project(db, id);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(project_not_found(id));
  return {};
}

// Passes no path to the cover writer, which is what clears the column. Only the column changes;
// the picture file is not handled here.
Status clear_project_cover(db::Database& db, std::int64_t id) {
  auto changed = store_project_cover_path(db, id, std::nullopt);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(work_not_found(id));
  return {};
}

Status clear_project_bgm(db::Database& db, std::int64_t id) {
  auto changed = store_project_bgm_path(db, id, std::nullopt);
  if (!changed) return fail(changed.error());
  if (!*changed) return fail(work_not_found(id));
  return {};
}

// Stores the path as given, without the relative-path check that add_project makes, so a caller
// has to check it beforehand. False means there is no live work with this id.
Result<bool> store_project_cover_path(db::Database& db, std::int64_t id,
                                      const std::optional<std::string>& path) {
  return store_column(
      db,
      "UPDATE project SET cover_path = ?2, updated_at = datetime('now', 'localtime') WHERE id = ?1 "
      "AND deleted_at IS NULL",
      id, path);
}

Result<bool> store_project_bgm_path(db::Database& db, std::int64_t id,
                                    const std::optional<std::string>& path) {
  return store_column(
      db,
      "UPDATE project SET bgm_path = ?2, updated_at = datetime('now', 'localtime') WHERE id = ?1 "
      "AND deleted_at IS NULL",
      id, path);
}

// The text is stored exactly as given, and an empty one clears the style: the defaults from the
// settings are filled in only by add_project.
Status assign_project_art_style(db::Database& db, std::int64_t id, const std::string& text) {
  return assign_column(
      db,
      "UPDATE project SET art_style = ?2, updated_at = datetime('now', 'localtime') WHERE id = "
      "?1 AND deleted_at IS NULL",
      id, text);
}

Status assign_project_style_prompt(db::Database& db, std::int64_t id, const std::string& text) {
  return assign_column(
      db,
      "UPDATE project SET style_prompt = ?2, updated_at = datetime('now', 'localtime') WHERE id "
      "= ?1 AND deleted_at IS NULL",
      id, text);
}

Status assign_project_style_sample(db::Database& db, std::int64_t id, const std::string& text) {
  return assign_column(
      db,
      "UPDATE project SET style_sample = ?2, updated_at = datetime('now', 'localtime') WHERE id "
      "= ?1 AND deleted_at IS NULL",
      id, text);
}

Status assign_project_bgm_volume(db::Database& db, std::int64_t id, double volume) {
  // For example 1.7 is stored as 1.0 and -0.3 as 0.0, without an error to the caller.
  const double clamped = std::clamp(volume, 0.0, 1.0);
  return assign_column(
      db,
      "UPDATE project SET bgm_volume = ?2, updated_at = datetime('now', 'localtime') WHERE id = "
      "?1 AND deleted_at IS NULL",
      id, clamped);
}

// Looks at live characters' reference pictures first and at live shots' pictures only when there
// are none. A path that is empty or only spaces does not count as a picture. The work's own cover
// is not considered.
Result<bool> project_has_images(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Result<bool> {
    auto refs = conn.query_i64(
        "SELECT COUNT(*) FROM character WHERE project_id = ?1 AND deleted_at IS NULL AND ref_image_path IS "
        "NOT "
        "NULL AND TRIM(ref_image_path) <> ''",
        id);
    if (!refs) return fail(refs.error());
    // One character picture settles the answer, so the query on the shots is skipped.
    if (refs->value_or(0) > 0) return true;
    auto shots = conn.query_i64(
        "SELECT COUNT(*) FROM storyboard_shot WHERE project_id = ?1 AND deleted_at IS NULL AND image_path IS "
        "NOT "
        "NULL AND TRIM(image_path) <> ''",
        id);
    if (!shots) return fail(shots.error());
    return shots->value_or(0) > 0;
  });
}

std::optional<std::string> trim_to_option(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (t.empty()) return std::nullopt;
  // Copies the trimmed part, since the view points into the caller's text and may not outlive it.
  // For example "  a b " gives "a b": blanks inside the text stay.
  return std::string(t);
}

}  // namespace tz
