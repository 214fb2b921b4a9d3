/*
 * Keeps copies of chapters as rows of chapter_version and writes their text back into the chapter.
 * A copy is made either from values the caller supplies or straight from the chapter row by
 * take_chapter_snapshot, which both the save and the restore call before they overwrite anything.
 * Reading has a full form for one version and a form without the text for lists. The chapter
 * itself is written only through store_chapter_content. Unlike a chapter, a version has no deleted
 * mark: deleting removes its row.
 */
#include "database/version_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/db.hpp"

namespace tz {

namespace {

AppError version_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("版本 '{}' 不存在", id));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ChapterVersion& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["chapter_id"] = v.chapter_id;
  j["title"] = v.title;
  j["content"] = v.content;
  j["word_count"] = v.word_count;
  j["source"] = v.source;
  j["created_at"] = v.created_at;
}

void to_json(nlohmann::ordered_json& j, const ChapterVersionMeta& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.id;
  j["chapter_id"] = v.chapter_id;
  j["title"] = v.title;
  j["word_count"] = v.word_count;
  j["source"] = v.source;
  j["created_at"] = v.created_at;
}

// The word count is stored as passed and not compared with the content, so a caller must count the
// text itself.
Result<std::int64_t> insert_chapter_version(db::Database& db, std::int64_t chapter_id,
                                            const std::string& title, const std::string& content,
                                            std::int64_t word_count, const std::string& source) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    auto r = conn.run(
        "INSERT INTO chapter_version (chapter_id, title, content, word_count, source) VALUES (?1, ?2, ?3, "
        "?4, ?5)",
        chapter_id, title, content, word_count, source);
    if (!r) return fail(r.error());
    return conn.last_insert_rowid();
  });
}

Result<std::int64_t> take_chapter_snapshot(db::Database& db, std::int64_t chapter_id,
                                           const std::string& source) {
  // Copied inside the database: a long chapter's text never makes the trip out and back in.
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    // For a missing or deleted chapter the SELECT yields no row, which SQL treats as a successful
    // insert of nothing. The change count is therefore the only sign of it.
    auto r = conn.run(
        "INSERT INTO chapter_version (chapter_id, title, content, word_count, source) SELECT id, title, "
        "content, word_count, ?2 FROM chapter WHERE id = ?1 AND deleted_at IS NULL",
        chapter_id, source);
    if (!r) return fail(r.error());
    // This has to come before last_insert_rowid, which after an insert of no rows would still give
    // the id of some earlier insert.
    if (conn.changes() == 0) return fail(chapter_not_found(chapter_id));
    return conn.last_insert_rowid();
  });
}

Result<std::uint64_t> save_chapter_content_with_snapshot(db::Database& db, std::int64_t chapter_id,
                                                         const std::string& source,
                                                         const std::string& content) {
  // Counted before the transaction opens, so going through a long text does not prolong it.
  const std::uint64_t words = count_words(content);
  return db.transaction([&]() -> Result<std::uint64_t> {
    // The snapshot reads the chapter row as stored, so it must run before the overwrite; the other
    // way round it would copy the new text and the old one would be lost.
    if (auto snap = take_chapter_snapshot(db, chapter_id, source); !snap) return fail(snap.error());
    auto changed = store_chapter_content(db, chapter_id, content, words);
    if (!changed) return fail(changed.error());
    // Failing here, rather than answering a count, makes the transaction take back the version row
    // just inserted.
    if (*changed == 0) return fail(chapter_not_found(chapter_id));
    return words;
  });
}

// There are three outcomes: an error when the read fails, an empty optional when no row has this
// id, and otherwise the version. Callers choose for themselves whether a missing version is an
// error.
Result<std::optional<ChapterVersion>> load_chapter_version(db::Database& db, std::int64_t version_id) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<ChapterVersion>> {
    auto st = conn.prepare(
        "SELECT id, chapter_id, title, content, word_count, source, created_at FROM chapter_version WHERE id "
        "= ?1");
    if (!st) return fail(st.error());
    st->bind(1, version_id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<ChapterVersion>{};
    db::Row row(*st);
    ChapterVersion v;
    v.id = row.i64(0);
    v.chapter_id = row.i64(1);
    v.title = row.text(2);
    v.content = row.text(3);
    v.word_count = row.i64(4);
    v.source = row.text(5);
    v.created_at = row.text(6);
    if (auto s = row.status(); !s) return fail(s.error());
    return std::optional<ChapterVersion>(std::move(v));
  });
}

Result<ChapterVersion> get_chapter_version_or_not_found(db::Database& db, std::int64_t version_id) {
  auto v = load_chapter_version(db, version_id);
  if (!v) return fail(v.error());
  if (!*v) return fail(version_not_found(version_id));
  // The first star opens the Result and the second the optional, both checked above. The move
  // hands over the text without copying it.
  return std::move(**v);
}

// Without the content column the positions shift: word_count is column 3 here but 4 in
// load_chapter_version. The function is visible outside this file, so any query that uses it must
// select these six columns in this order.
Result<ChapterVersionMeta> map_chapter_version_meta_row(const db::Stmt& st) {
  db::Row row(st);
  ChapterVersionMeta m;
  m.id = row.i64(0);
  m.chapter_id = row.i64(1);
  m.title = row.text(2);
  m.word_count = row.i64(3);
  m.source = row.text(4);
  m.created_at = row.text(5);
  if (auto s = row.status(); !s) return fail(s.error());
  return m;
}

Result<std::vector<ChapterVersionMeta>> load_chapter_versions(db::Database& db, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<ChapterVersionMeta>> {
    // Sorting by id instead of created_at keeps the order definite when two versions carry the
    // same time.
    return conn.query_rows(
        "SELECT id, chapter_id, title, word_count, source, created_at FROM chapter_version WHERE chapter_id "
        "= ?1 "
        "ORDER BY id DESC",
        map_chapter_version_meta_row, chapter_id);
  });
}

// The row is really removed, so a second call with the same id changes nothing and ends in the
// not-found error.
Status delete_chapter_version(db::Database& db, std::int64_t version_id) {
  return db.with([&](db::Connection& conn) -> Status {
    auto r = conn.run("DELETE FROM chapter_version WHERE id = ?1", version_id);
    if (!r) return r;
    if (conn.changes() == 0) return fail(version_not_found(version_id));
    return {};
  });
}

// The restored version stays in the table and the backup is added beside it. With versions 7 and 8
// stored, restoring 7 adds, say, 9 holding the current text, and restoring 9 then brings that text
// back. Only the content goes back into the chapter; the version's title is not passed on.
Status restore_from_version(db::Database& db, std::int64_t version_id) {
  auto version = load_chapter_version(db, version_id);
  if (!version) return fail(version.error());
  if (!*version) return fail(version_not_found(version_id));
  const ChapterVersion& v = **version;
  // The text the chapter has now becomes a version first, so the restore can itself be undone.
  auto backup = take_chapter_snapshot(db, v.chapter_id, "manual");
  // A failed backup, which includes a chapter that is missing or deleted, ends the restore before
  // the chapter's text is touched.
  if (!backup) return fail(backup.error());
  // The words are counted anew instead of taking v.word_count, which insert_chapter_version
  // accepts unchecked.
  auto changed = store_chapter_content(db, v.chapter_id, v.content, count_words(v.content));
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(chapter_not_found(v.chapter_id));
  return {};
}

}  // namespace tz
