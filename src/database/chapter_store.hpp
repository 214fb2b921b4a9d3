// Chapters of a work: the record, its input, the reads and writes of chapter rows, and the word count that
// every writer of chapter text stores with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

namespace db {
class Stmt;
}

namespace json {
class TextSink;
}

struct Chapter {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string volume;
  std::string title;
  std::string content;
  std::int64_t word_count = 0;
  std::int64_t order_index = 0;
  std::string outline;
  std::string summary;
  std::string created_at;
  std::string updated_at;
};

struct ChapterInput {
  std::int64_t project_id = 0;
  std::optional<std::string> volume;
  std::string title;
  std::optional<std::string> content;
  std::optional<std::string> outline;
  std::optional<std::int64_t> order_index;
};

void to_json(nlohmann::ordered_json& j, const Chapter& c);
// What a chapter listing carries of each chapter's text.
enum class ChapterText {
  // Every key of the record, the text included.
  Whole,
  // Every key but "content": a page that shows titles, volumes, counts, outlines and summaries of a long work
  // reads the one chapter it opens on its own.
  Heads,
};
// The JSON text of the live chapters of a work as load_chapters lists them, each chapter in its JSON form,
// written into `sink` straight from the rows as they are read, the sink told after each chapter: a long
// work's list carries every chapter's text, which records or a JSON tree would hold a second time. A first
// pass over the same rows measures the text and checks every row, so a failure comes before the sink is begun
// and the room is taken once and never copied while it grows. Both passes run under one hold of the lock.
// Heads are read from the covering index of the chapters' heads, so no row's text is walked.
Status write_chapters_json(db::Database& db, std::int64_t project_id, ChapterText text, json::TextSink& sink);
// The same text whole.
Result<std::string> chapters_json_text(db::Database& db, std::int64_t project_id,
                                       ChapterText text = ChapterText::Whole);
// Strict readers: unknown keys ignored, null = absent for optional fields, a repeated known key refused.
std::expected<ChapterInput, std::string> read_chapter_input(const nlohmann::ordered_json& v);
// A whole chapter as its JSON form carries it (all eleven keys required), for package imports.
std::expected<Chapter, std::string> read_chapter(const nlohmann::ordered_json& v);

// Characters that are not Unicode white space; 0 for the empty text.
std::uint64_t count_words(std::string_view text);

// ---- reads ----
// The eleven columns by position, strictly typed.
Result<Chapter> map_chapter_row(const db::Stmt& st);
Result<std::vector<Chapter>> load_chapters(db::Database& db, std::int64_t project_id);
// One chapter row without copies: the texts are views into the row (or into a Chapter), valid only while the
// reader that handed it over runs.
struct ChapterView {
  std::int64_t id = 0, project_id = 0, word_count = 0, order_index = 0;
  std::string_view volume, title, content, outline, summary, created_at, updated_at;
};
ChapterView view_of(const Chapter& c);
// The ids of the live chapters of a work in the order of load_chapters, read from the index alone.
Result<std::vector<std::int64_t>> load_chapter_ids(db::Database& db, std::int64_t project_id);
// Hands each live chapter of a work to `f` as load_chapters lists them, while its row is read, under one hold
// of the lock: a long work's chapters are never held together. The first failure, of a read or of `f`, ends
// the pass.
Status for_each_chapter(db::Database& db, std::int64_t project_id,
                        const std::function<Status(const ChapterView&)>& f);
// The same list without the chapters' text (content empty; word_count as stored), for readers that need
// titles, outlines and summaries of every chapter but the text of one at most.
Result<std::vector<Chapter>> load_chapter_heads(db::Database& db, std::int64_t project_id);
// The text of each live chapter of a work, in chapter order, handed to `f` while its row is read (the view is
// valid during the call only): a reader folding a whole work's text need not hold every chapter at once. The
// database lock is held throughout, so `f` must not wait.
Status for_each_chapter_text(db::Database& db, std::int64_t project_id,
                             const std::function<void(std::string_view content)>& f);
// Where a chapter stands among the live chapters of its work, for readers of what came before it.
struct ChapterPlace {
  // Live chapters of the work before it.
  std::size_t before = 0;
  // The last of them, whole; absent when `before` is 0.
  std::optional<Chapter> previous;
};
// `chapter_id` absent, or no live chapter of the work: the place after the work's last chapter. Reads no
// chapter's text but the previous one's.
Result<ChapterPlace> locate_chapter(db::Database& db, std::int64_t project_id,
                                    std::optional<std::int64_t> chapter_id);
// Title and summary of each live chapter of a work placed before the chapter `before` (its order_index and
// id), nearest first, handed to `f` while its row is read (the views are valid during the call only), until
// `f` answers false: a reader that keeps only the nearest chapters stops early and never walks any text. The
// database lock is held throughout, so `f` must not wait.
Status for_each_head_before(db::Database& db, std::int64_t project_id, const Chapter& before,
                            const std::function<bool(std::string_view title, std::string_view summary)>& f);
Result<std::optional<Chapter>> load_chapter(db::Database& db, std::int64_t id);
Result<Chapter> get_chapter_or_not_found(db::Database& db, std::int64_t id);

// ---- writes ----
// Inserts at the given position or after the last live chapter of the work; checks nothing.
Result<std::int64_t> insert_chapter(db::Database& db, const ChapterInput& input, std::int64_t word_count);
Result<std::int64_t> add_chapter(db::Database& db, const ChapterInput& input);
Status update_chapter_fields(db::Database& db, std::int64_t id, const ChapterInput& input);
Status soft_delete_chapter(db::Database& db, std::int64_t id);
Result<bool> store_chapter_summary(db::Database& db, std::int64_t id, const std::string& summary);
// Writes text and word count of a live chapter; answers the number of rows changed (0 or 1).
Result<std::int64_t> store_chapter_content(db::Database& db, std::int64_t id, const std::string& content,
                                           std::uint64_t word_count);
// Counts, stores, and answers the new word count; NotFound for a chapter without a live row.
Result<std::uint64_t> save_chapter_content(db::Database& db, std::int64_t id, const std::string& content);

// What became of text a background writer offers to a chapter that may have changed while it was written.
enum class OfferedText { Saved, KeptAsVersion, Gone };
// In one hold of the lock, so no edit can slip in between the look and the write: when the live chapter's
// text is still `expected` (nullopt: blank by Unicode white space, which SQLite's trim() does not know) the
// offered text and its word count are stored; otherwise the chapter keeps the writer's text and the offered
// one becomes a chapter version with `source`. Gone: no live chapter.
Result<OfferedText> offer_chapter_text(db::Database& db, std::int64_t id,
                                       const std::optional<std::string>& expected, const std::string& text,
                                       const std::string& source);

// What a writer changes of a chapter: an absent field keeps its stored value (a page saves only what its
// writer changed, so a volume or outline changed elsewhere meanwhile is never written back stale).
struct ChapterEdit {
  std::optional<std::string> title;
  std::optional<std::string> volume;
  std::optional<std::string> content;
  std::optional<std::string> outline;
  std::optional<std::int64_t> order_index;
};
struct ChapterEditOptions {
  // The digest (text_digest) of the stored text the writer's text was made from. When the stored text is no
  // longer that one, another writer changed it meanwhile: its text is kept as a version before it is
  // replaced.
  std::optional<std::string> base;
  // The replaced text is kept as a version of `source` unless a version of the chapter already holds it.
  bool keep_replaced = false;
  std::string source = "manual";
};
struct ChapterWritten {
  std::int64_t project_id = 0;
  std::uint64_t word_count = 0;
  // Of the text stored now.
  std::string digest;
  // The version that keeps the text this write replaced, when one was taken.
  std::optional<std::int64_t> kept_version;
  // The version was taken because the stored text was not the writer's base.
  bool other_writer = false;
};
// One transaction: the look at the stored row, the version, the write and the work's updated_at (set when the
// title, text or outline is given). NotFound without a live chapter; a blank given title is refused.
Result<ChapterWritten> edit_chapter(db::Database& db, std::int64_t id, const ChapterEdit& edit,
                                    const ChapterEditOptions& options);

// A new chapter placed right below `after` (a live chapter of the same work) in list order: the chapters
// after it move down one place, in the same transaction as the insert. The title rule of add_chapter holds.
Result<std::int64_t> add_chapter_after(db::Database& db, const ChapterInput& input, std::int64_t after);

// The soft-deleted chapters of a work, the latest deleted first.
Result<std::vector<Chapter>> load_deleted_chapters(db::Database& db, std::int64_t project_id);
// Brings a soft-deleted chapter back where it was: its volume and position are kept by the delete. A chapter
// that is live already or was never there: NotFound.
Status restore_deleted_chapter(db::Database& db, std::int64_t id);

// Sets the updated_at of the work a chapter belongs to, so the shelf's times and order follow writing.
Status touch_work_of_chapter(db::Database& db, std::int64_t chapter_id);

AppError chapter_not_found(std::int64_t id);

}  // namespace tz
