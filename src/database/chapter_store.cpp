/*
 * Keeps the chapters of a work in SQLite and serves them as full records, as heads without their
 * text, as JSON, or row by row as borrowed views. A chapter is live while deleted_at is NULL, and
 * the list order is order_index with id settling ties; the statements below rely on both. Each
 * piece of work runs inside db.with on one connection, and writes that must hold together are
 * wrapped in db.transaction, whose bodies call the same db.with functions again, so the two have
 * to nest. Edits that would displace or clash with another writer's text put one of the texts into
 * the chapter's versions.
 */
#include "database/chapter_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <type_traits>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "database/order_index.hpp"
#include "database/small_cache.hpp"
#include "database/version_store.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/large_buffer.hpp"
#include "shared/text_digest.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// The column order is a contract: map_chapter_row and view_chapter_row read by index, 0 for id up
// to 10 for updated_at, and the heads statement below repeats the order. A new or moved column
// must change all of them together. The trailing space lets a WHERE clause be appended directly.
constexpr const char* kChapterColumns =
    "SELECT id, project_id, volume, title, content, word_count, order_index, outline, summary, created_at, "
    "updated_at FROM chapter ";

// The id settles ties, because order_index need not be unique: ids 4 and 9 both at position 3 are
// listed 4 first, the same way on every read.
const std::string kLoadChaptersSql = std::string(kChapterColumns) +
                                     "WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, "
                                     "id ASC";
// Reads the one column its caller needs, in the same order as the full list.
const std::string kLoadChapterTextsSql =
    "SELECT content FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id "
    "ASC";
const std::string kLoadChapterSql = std::string(kChapterColumns) + "WHERE id = ?1 AND deleted_at IS NULL";
// The same rows with an empty text in place of the chapter's own, which is most of a row's bytes.
const std::string kLoadChapterHeadsSql =
    "SELECT id, project_id, volume, title, '', word_count, order_index, outline, summary, created_at, "
    "updated_at FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id ASC";

// The chapters before a place (order_index, id) in list order read backwards, so the nearest come first.
constexpr const char* kBeforePlace =
    "WHERE project_id = ?1 AND deleted_at IS NULL AND (order_index, id) < (?2, ?3) ORDER BY order_index "
    "DESC, "
    "id DESC ";
// The pair comparison goes by order_index first and id second. For the place (5, 12), rows (4, 99)
// and (5, 3) come before it and (5, 20) does not; read backwards, the first row is (5, 3), the
// direct predecessor. The place itself is excluded because the comparison is strict.
const std::string kPreviousChapterSql = std::string(kChapterColumns) + kBeforePlace + "LIMIT 1";
// Serves locate_chapter when there is no place to look before: the predecessor of the list's end
// is its last chapter.
const std::string kLastChapterSql =
    std::string(kChapterColumns) +
    "WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index DESC, id "
    "DESC LIMIT 1";
// Titles and summaries come from the covering index of the chapters' heads: the rows' text is never walked.
const std::string kHeadsBeforeSql = std::string("SELECT title, summary FROM chapter ") + kBeforePlace;

AppError blank_title() {
  return AppError::invalid_input("章节标题不能为空");
}

// A non-null empty view: SQLite binds a null data pointer as NULL, not as empty text.
std::string_view or_empty(const std::optional<std::string>& s) {
  // The view borrows the optional's own string, so the input has to outlive the statement it is
  // bound to.
  return s ? std::string_view(*s) : std::string_view("");
}

}  // namespace

AppError chapter_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("章节 '{}' 不存在", id));
}

// write_chapter emits the same keys in the same order without building this object. Change the two
// together, or a chapter sent alone and one sent in a list will differ in shape.
void to_json(nlohmann::ordered_json& j, const Chapter& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.id;
  j["project_id"] = c.project_id;
  j["volume"] = c.volume;
  j["title"] = c.title;
  j["content"] = c.content;
  j["word_count"] = c.word_count;
  j["order_index"] = c.order_index;
  j["outline"] = c.outline;
  j["summary"] = c.summary;
  j["created_at"] = c.created_at;
  j["updated_at"] = c.updated_at;
}

// Field reads are not checked one by one: r.finish gives either the filled input or the reader's
// error text. A work and a title are required, the other four fields may be absent. The name list
// and the reads below it must stay in step.
std::expected<ChapterInput, std::string> read_chapter_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ChapterInput",
                       {"project_id", "volume", "title", "content", "outline", "order_index"});
  ChapterInput in;
  in.project_id = r.req<std::int64_t>("project_id");
  in.volume = r.opt<std::string>("volume");
  in.title = r.req<std::string>("title");
  in.content = r.opt<std::string>("content");
  in.outline = r.opt<std::string>("outline");
  in.order_index = r.opt<std::int64_t>("order_index");
  return r.finish(std::move(in));
}

// Reads a complete record, so all eleven fields are required, including the ids, count and times
// that read_chapter_input does not accept as part of an input.
std::expected<Chapter, std::string> read_chapter(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "Chapter",
                       {"id", "project_id", "volume", "title", "content", "word_count", "order_index",
                        "outline", "summary", "created_at", "updated_at"});
  Chapter c;
  c.id = r.req<std::int64_t>("id");
  c.project_id = r.req<std::int64_t>("project_id");
  c.volume = r.req<std::string>("volume");
  c.title = r.req<std::string>("title");
  c.content = r.req<std::string>("content");
  c.word_count = r.req<std::int64_t>("word_count");
  c.order_index = r.req<std::int64_t>("order_index");
  c.outline = r.req<std::string>("outline");
  c.summary = r.req<std::string>("summary");
  c.created_at = r.req<std::string>("created_at");
  c.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(c));
}

// Counts characters that are not white space, not words separated by spaces: "ab 你好" gives 4.
// Stored counts come from this function, so a change here would make old rows disagree with new
// ones.
std::uint64_t count_words(std::string_view text) {
  std::uint64_t n = 0;
  utf8::for_each_char(text, [&](char32_t c) {
    if (!utf8::is_white_space(c)) ++n;
  });
  return n;
}

// Copies the current row into an independent record that stays valid after the statement moves on,
// unlike the views of view_chapter_row.
Result<Chapter> map_chapter_row(const db::Stmt& st) {
  db::Row row(st);
  Chapter c;
  c.id = row.i64(0);
  c.project_id = row.i64(1);
  c.volume = row.text(2);
  c.title = row.text(3);
  c.content = row.text(4);
  c.word_count = row.i64(5);
  c.order_index = row.i64(6);
  c.outline = row.text(7);
  c.summary = row.text(8);
  c.created_at = row.text(9);
  c.updated_at = row.text(10);
  // One check after all the reads is enough, because the row reader keeps its failure; a partly
  // filled chapter is dropped here and not returned.
  if (auto s = row.status(); !s) return fail(s.error());
  return c;
}

// Holds the full text of the whole work in memory at once. Where one row at a time will do,
// for_each_chapter avoids that.
Result<std::vector<Chapter>> load_chapters(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Chapter>> {
    return conn.query_rows(kLoadChaptersSql, map_chapter_row, project_id);
  });
}

namespace {

// Reads the current row of the chapter column list, typed as map_chapter_row reads it.
Status view_chapter_row(const db::Stmt& st, ChapterView& v) {
  // The numbers are copied, but the texts of the view point into SQLite's own row memory. They end
  // with the next step, reset or destruction of the statement, so a caller has to copy what it
  // wants to keep.
  db::Row row(st);
  v.id = row.i64(0);
  v.project_id = row.i64(1);
  v.word_count = row.i64(5);
  v.order_index = row.i64(6);
  if (auto s = row.status(); !s) return s;
  const auto text = [&](int col, std::string_view& out) -> Status {
    // The type is tested before the text is fetched, because sqlite3_column_text converts other
    // types silently: an integer 7 would come back as the text "7" and the mistyped row would go
    // unnoticed.
    if (sqlite3_column_type(st.raw(), col) != SQLITE_TEXT) {
      // A second reader is made just for the failing column, which gives the same error that
      // map_chapter_row would report.
      db::Row typed(st);
      (void)typed.text(col);  // the row reader's own error for a NULL or mistyped text
      return typed.status();
    }
    // The text is fetched before its length, since fetching may convert the value and so change
    // the byte count. The explicit length keeps texts with embedded zero bytes whole.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
    out = std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), col)));
    return {};
  };
  // Indexes follow kChapterColumns; the missing 0, 1, 5 and 6 are the numbers read above.
  const std::pair<int, std::string_view*> texts[] = {{2, &v.volume},     {3, &v.title},   {4, &v.content},
                                                     {7, &v.outline},    {8, &v.summary}, {9, &v.created_at},
                                                     {10, &v.updated_at}};
  for (const auto& [col, out] : texts) {
    if (auto s = text(col, *out); !s) return s;
  }
  return {};
}

// The key names and punctuation of one chapter object, and room for its four numbers.
constexpr std::size_t kChapterObjectBytes = 160 + 4 * 20;
void write_chapter(json::Writer& w, const ChapterView& c, ChapterText text) {
  w.begin_object();
  w.key("id").value(c.id);
  w.key("project_id").value(c.project_id);
  w.key("volume").value(c.volume);
  w.key("title").value(c.title);
  // For heads the key is left out altogether, not written with an empty value, so a reader can
  // tell that the text was not sent.
  if (text == ChapterText::Whole) w.key("content").value(c.content);
  w.key("word_count").value(c.word_count);
  w.key("order_index").value(c.order_index);
  w.key("outline").value(c.outline);
  w.key("summary").value(c.summary);
  w.key("created_at").value(c.created_at);
  w.key("updated_at").value(c.updated_at);
  w.end_object();
}

// Steps through every row of `st`, handing each row's view to `f`.
template <class F>
Status each_chapter_row(db::Stmt& st, F&& f) {
  // One view is reused for all rows, so whatever `f` receives is overwritten by the next step.
  // With no rows `f` is not called and the result is success.
  ChapterView v;
  for (;;) {
    auto has = st.step();
    if (!has) return fail(has.error());
    if (!*has) return {};
    if (auto s = view_chapter_row(st, v); !s) return s;
    // The callback may return nothing or a Status. The first kind sees every row; the second ends
    // the walk at its first failure, and that failure becomes the result.
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const ChapterView&>>) {
      f(v);
    } else if (auto s = f(v); !s) {
      return s;
    }
  }
}

}  // namespace

// Goes over the rows twice, first adding up the size and then writing, so the sink can be told the
// size before the first byte. Both passes share one db.with call, so no writer of this process
// comes between them. A failure in the second pass arrives after sink.begin, when the sink may
// already hold part of the array.
Status write_chapters_json(db::Database& db, std::int64_t project_id, ChapterText text, json::TextSink& sink) {
  return db.with([&](db::Connection& conn) -> Status {
    // A whole book's pages pass twice through a few cache pages: the rows are read in order, a row's text
    // pages once a pass, so only the tree's upper pages are read again, and 256 KiB holds those of a long
    // book; a process that lists a book and ends holds no more than that beside the reply.
    std::optional<db::SmallCache> small_cache;
    // Applied to whole texts alone; a heads listing leaves the cache as it is. The object lives
    // until the lambda ends and is declared before the statement, so the statement is destroyed
    // first.
    if (text == ChapterText::Whole) small_cache.emplace(conn, 256);
    auto st = conn.prepare(text == ChapterText::Whole ? kLoadChaptersSql : kLoadChapterHeadsSql);
    if (!st) return fail(st.error());
    st->bind(1, project_id);
    // Room for the two brackets, which is all that a work without chapters needs.
    std::size_t size = 2;
    auto measured = each_chapter_row(*st, [&](const ChapterView& c) {
      // Each chapter adds 160 + 80 bytes for keys and numbers and one for the comma, 241 in all,
      // before its texts: three chapters come to 2 + 723 bytes plus their string sizes. The 20 per
      // number fits the longest 64-bit value with its minus sign. A key added to write_chapter has
      // to fit in the 160.
      size += kChapterObjectBytes + 1;
      for (std::string_view t :
           {c.volume, c.title, c.content, c.outline, c.summary, c.created_at, c.updated_at})
        size += json::string_size(t);
    });
    if (!measured) return measured;
    sqlite3_reset(st->raw());  // the same rows again; the binding stays
    // Must come before sink.room() is asked for, because the writer works in the room the sink
    // sets up for this size.
    sink.begin(size);
    json::Writer w(sink.room());
    w.begin_array();
    auto written = each_chapter_row(*st, [&](const ChapterView& c) {
      write_chapter(w, c, text);
      // Called after each chapter, and once more below after the closing bracket, so three
      // chapters give four calls and an empty work gives one.
      sink.item_done();
    });
    if (!written) return written;
    w.end_array();
    sink.item_done();
    return {};
  });
}

Result<std::string> chapters_json_text(db::Database& db, std::int64_t project_id, ChapterText text) {
  json::WholeText out;
  if (auto s = write_chapters_json(db, project_id, text, out); !s) return fail(s.error());
  // The move is needed: a member of a local object would otherwise be copied, here the text of a
  // whole book.
  return std::move(out.text);
}

// Filled by position, numbers first and then texts, which differs from the column order. The view
// borrows the strings of `c`, so it must not outlive that chapter; a temporary would leave it
// dangling.
ChapterView view_of(const Chapter& c) {
  return ChapterView{c.id,      c.project_id, c.word_count, c.order_index, c.volume,    c.title,
                     c.content, c.outline,    c.summary,    c.created_at,  c.updated_at};
}

Result<std::vector<std::int64_t>> load_chapter_ids(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<std::int64_t>> {
    return conn.query_rows(
        "SELECT id FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id "
        "ASC",
        [](const db::Stmt& st) -> Result<std::int64_t> {
          db::Row row(st);
          const std::int64_t id = row.i64(0);
          if (auto ok = row.status(); !ok) return fail(ok.error());
          return id;
        },
        project_id);
  });
}

// The callback runs while the connection is held and the statement is open, and its view is good
// for that one call. A failing Status from it stops the walk and is returned.
Status for_each_chapter(db::Database& db, std::int64_t project_id,
                        const std::function<Status(const ChapterView&)>& f) {
  return db.with([&](db::Connection& conn) -> Status {
    auto st = conn.prepare(kLoadChaptersSql);
    if (!st) return fail(st.error());
    st->bind(1, project_id);
    return each_chapter_row(*st, f);
  });
}

// The callback cannot stop this walk, as it returns nothing; it sees each live chapter's text in
// list order, and the view it gets ends with the call.
Status for_each_chapter_text(db::Database& db, std::int64_t project_id,
                             const std::function<void(std::string_view content)>& f) {
  return db.with([&](db::Connection& conn) -> Status {
    auto st = conn.prepare(kLoadChapterTextsSql);
    if (!st) return fail(st.error());
    st->bind(1, project_id);
    for (;;) {
      auto has = st->step();
      if (!has) return fail(has.error());
      if (!*has) return {};
      // The same test as in view_chapter_row: a value that is not text must end in an error and
      // not be converted.
      if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) {
        db::Row row(*st);
        (void)row.text(0);  // the row reader's own error for a NULL or mistyped text
        return row.status();
      }
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
      f(std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), 0))));
    }
  });
}

// The records returned do not carry the chapter's text, while word_count is the stored one. They
// must not be written back through a function that stores content, since that would replace the
// real text.
Result<std::vector<Chapter>> load_chapter_heads(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Chapter>> {
    return conn.query_rows(kLoadChapterHeadsSql, map_chapter_row, project_id);
  });
}

// Finds how many live chapters stand before a chapter, and the nearest of them. In a work of five,
// the third chapter gives before = 2 and the second as previous; without an id the place is the
// end of the list, giving 5 and the fifth. Count and predecessor are read under one hold of the
// connection, so they agree within this process.
Result<ChapterPlace> locate_chapter(db::Database& db, std::int64_t project_id,
                                    std::optional<std::int64_t> chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<ChapterPlace> {
    std::optional<std::int64_t> order;
    if (chapter_id) {
      auto o = conn.query_i64(
          "SELECT order_index FROM chapter WHERE id = ?1 AND project_id = ?2 AND deleted_at "
          "IS NULL",
          *chapter_id, project_id);
      if (!o) return fail(o.error());
      // The order stays empty when the id is deleted, unknown or belongs to another work. Such an
      // id is not an error: the code below then treats it like a missing one and answers for the
      // end of the list.
      order = *o;
    }
    auto before =
        order ? conn.query_i64(
                    "SELECT COUNT(*) FROM chapter WHERE project_id = ?1 AND deleted_at IS "
                    "NULL AND (order_index, id) < (?2, ?3)",
                    project_id, *order, *chapter_id)
              : conn.query_i64("SELECT COUNT(*) FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL",
                               project_id);
    if (!before) return fail(before.error());
    ChapterPlace place;
    place.before = static_cast<std::size_t>(before->value_or(0));
    // Nothing stands before the first chapter, so previous stays empty and the second query is
    // spared.
    if (place.before == 0) return place;
    // The two statements take different numbers of parameters, so this choice and the binding
    // below must follow the same condition.
    auto st = order ? conn.prepare(kPreviousChapterSql) : conn.prepare(kLastChapterSql);
    if (!st) return fail(st.error());
    if (order)
      st->bind_all(project_id, *order, *chapter_id);
    else
      st->bind_all(project_id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (*has) {
      auto c = map_chapter_row(*st);
      if (!c) return fail(c.error());
      place.previous = std::move(*c);
    }
    return place;
  });
}

// Walks backwards from `before`, nearest chapter first, so a caller with limited room can take
// what fits and stop. The place comes from the record passed in and is not looked up again;
// `before` itself is not visited.
Status for_each_head_before(db::Database& db, std::int64_t project_id, const Chapter& before,
                            const std::function<bool(std::string_view title, std::string_view summary)>& f) {
  return db.with([&](db::Connection& conn) -> Status {
    auto st = conn.prepare(kHeadsBeforeSql);
    if (!st) return fail(st.error());
    st->bind_all(project_id, before.order_index, before.id);
    const auto text = [&](int col) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), col));
      return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), col)));
    };
    for (;;) {
      auto has = st->step();
      if (!has) return fail(has.error());
      if (!*has) return {};
      // Both columns are tested before the callback runs, so it does not see a row of which one
      // half is unreadable.
      if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT ||
          sqlite3_column_type(st->raw(), 1) != SQLITE_TEXT) {
        db::Row row(*st);
        (void)row.text(0);  // the row reader's own error for a NULL or mistyped text
        (void)row.text(1);
        return row.status();
      }
      // A false answer means the caller has enough; the walk ends as a success, not as a failure.
      if (!f(text(0), text(1))) return {};
    }
  });
}

// Has three outcomes to keep apart: an error when the read fails, an empty optional when no live
// row has the id, and the chapter. A deleted chapter counts as absent.
Result<std::optional<Chapter>> load_chapter(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<Chapter>> {
    auto st = conn.prepare(kLoadChapterSql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<Chapter>{};
    auto c = map_chapter_row(*st);
    if (!c) return fail(c.error());
    return std::optional<Chapter>(std::move(*c));
  });
}

// For callers to whom an absent chapter is an error: it turns the empty optional of load_chapter
// into the not-found error and passes read errors on unchanged.
Result<Chapter> get_chapter_or_not_found(db::Database& db, std::int64_t id) {
  auto c = load_chapter(db, id);
  if (!c) return fail(c.error());
  if (!*c) return fail(chapter_not_found(id));
  return std::move(**c);
}

// Checks neither the title nor the count: callers refuse blank titles and work out word_count
// first, as add_chapter and add_chapter_after do.
Result<std::int64_t> insert_chapter(db::Database& db, const ChapterInput& input, std::int64_t word_count) {
  return db.with([&](db::Connection& conn) -> Result<std::int64_t> {
    std::int64_t position = 0;
    if (input.order_index) {
      // A given position is used as it is, even if another chapter already has it; the later id
      // then puts the new one behind.
      position = *input.order_index;
    } else {
      // Same lock hold as the INSERT, so two inserts into one work never share a position.
      auto next = db::next_order_index(conn, "chapter", "project_id", input.project_id);
      if (!next) return fail(next.error());
      position = *next;
    }
    auto ins = conn.run(
        "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) VALUES "
        "(?1, "
        "?2, ?3, ?4, ?5, ?6, ?7)",
        input.project_id, or_empty(input.volume), input.title, or_empty(input.content), word_count, position,
        or_empty(input.outline));
    if (!ins) return fail(ins.error());
    // Read inside the same db.with call as the INSERT, because the connection remembers just its
    // latest insert and another one could otherwise come between.
    return conn.last_insert_rowid();
  });
}

Result<std::int64_t> add_chapter(db::Database& db, const ChapterInput& input) {
  // Tested before the text is counted or the database touched, so a refused chapter leaves no
  // trace.
  if (utf8::is_blank(input.title)) return fail(blank_title());
  const std::uint64_t words = input.content ? count_words(*input.content) : 0;
  return insert_chapter(db, input, static_cast<std::int64_t>(words));
}

// Follows the chapter to its work without testing deleted_at. An unknown chapter id matches no
// work, changes nothing and is not an error, so callers must make sure of the chapter first.
Status touch_work_of_chapter(db::Database& db, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Status {
    return conn.run(
        "UPDATE project SET updated_at = datetime('now', 'localtime') WHERE id = (SELECT project_id FROM "
        "chapter WHERE id = ?1)",
        chapter_id);
  });
}

// Replaces the chapter's fields as a whole: an absent volume, text or outline overwrites the
// stored one, and the word count becomes 0 without a text. An absent order_index alone keeps its
// old value, through COALESCE. The input's project_id is not used, so this cannot move a chapter
// to another work. For changing single fields use edit_chapter.
Status update_chapter_fields(db::Database& db, std::int64_t id, const ChapterInput& input) {
  if (utf8::is_blank(input.title)) return fail(blank_title());
  const std::uint64_t words = input.content ? count_words(*input.content) : 0;
  // The chapter and the time of its work change together or not at all.
  return db.transaction([&]() -> Status {
    auto written = db::write_live_row(
        db, &chapter_not_found, id,
        "UPDATE chapter SET volume = ?2, title = ?3, content = ?4, word_count = ?5, outline = ?6, "
        "order_index = COALESCE(?7, order_index), updated_at = datetime('now', 'localtime') WHERE id = ?1 "
        "AND "
        "deleted_at IS NULL",
        or_empty(input.volume), input.title, or_empty(input.content), static_cast<std::int64_t>(words),
        or_empty(input.outline), input.order_index);
    if (!written) return written;
    return touch_work_of_chapter(db, id);
  });
}

// Sets a mark and leaves the row, its text and its position in place, which is what
// restore_deleted_chapter relies on. A second delete matches no row, so the first deletion time is
// kept.
Status soft_delete_chapter(db::Database& db, std::int64_t id) {
  return db::write_live_row(
      db, &chapter_not_found, id,
      "UPDATE chapter SET deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL");
}

// Leaves updated_at of both the chapter and its work alone, so storing a summary does not look
// like an edit of the text.
Result<bool> store_chapter_summary(db::Database& db, std::int64_t id, const std::string& summary) {
  return db::write_changed(db, "UPDATE chapter SET summary = ?2 WHERE id = ?1 AND deleted_at IS NULL", id,
                           summary);
}

// Returns the number of rows changed, 1 or 0, and leaves it to the caller to decide what 0 means:
// save_chapter_content reports not found, offer_chapter_text answers Gone. The count is stored as
// given and must belong to this text.
Result<std::int64_t> store_chapter_content(db::Database& db, std::int64_t id, const std::string& content,
                                           std::uint64_t word_count) {
  return db.transaction([&]() -> Result<std::int64_t> {
    auto changed = db.with([&](db::Connection& conn) -> Result<std::int64_t> {
      auto r = conn.run(
          "UPDATE chapter SET content = ?2, word_count = ?3, updated_at = datetime('now', 'localtime') WHERE "
          "id = "
          "?1 AND deleted_at IS NULL",
          id, content, static_cast<std::int64_t>(word_count));
      if (!r) return fail(r.error());
      // Has to be read before the next statement on this connection; after the work is touched
      // below it would count that row instead.
      return static_cast<std::int64_t>(conn.changes());
    });
    // With an error or no chapter changed, the work keeps its old time.
    if (!changed || *changed == 0) return changed;
    if (auto t = touch_work_of_chapter(db, id); !t) return fail(t.error());
    return changed;
  });
}

// Saves without comparing to the text already there, so the last writer wins; offer_chapter_text
// is the variant that looks first.
Result<std::uint64_t> save_chapter_content(db::Database& db, std::int64_t id, const std::string& content) {
  const std::uint64_t words = count_words(content);
  auto changed = store_chapter_content(db, id, content, words);
  if (!changed) return fail(changed.error());
  if (*changed == 0) return fail(chapter_not_found(id));
  return words;
}

// Writes the text just when the chapter is still as the caller assumes. If `expected` is "A" and
// the chapter now holds "B", "B" stays, the offered text becomes a version and the answer is
// KeptAsVersion. A deleted or unknown chapter answers Gone, and the text is then stored nowhere.
Result<OfferedText> offer_chapter_text(db::Database& db, std::int64_t id,
                                       const std::optional<std::string>& expected, const std::string& text,
                                       const std::string& source) {
  // One immediate transaction: another process that writes the chapter (the lock covers this one only)
  // either comes before the look or after the write, never between them.
  return db.transaction([&]() -> Result<OfferedText> {
    auto current = load_chapter(db, id);
    if (!current) return fail(current.error());
    if (!*current) return OfferedText::Gone;
    const Chapter& c = **current;
    // With an expected text the match must be exact to the byte; without one, just a chapter that
    // is still blank may be filled.
    const bool unchanged = expected ? c.content == *expected : utf8::is_blank(c.content);
    const std::uint64_t words = count_words(text);
    if (!unchanged) {
      // It is the offered text that goes into the version, with its own count, under the title the
      // chapter has now.
      auto kept = insert_chapter_version(db, id, c.title, text, static_cast<std::int64_t>(words), source);
      if (!kept) return fail(kept.error());
      return OfferedText::KeptAsVersion;
    }
    auto changed = store_chapter_content(db, id, text, words);
    if (!changed) return fail(changed.error());
    return *changed ? OfferedText::Saved : OfferedText::Gone;
  });
}

namespace {

// Whether a version of the chapter already holds `content` (the word count narrows the texts compared).
Result<bool> version_holds(db::Connection& conn, std::int64_t chapter_id, const std::string& content,
                           std::int64_t word_count) {
  // EXISTS gives one row holding 0 or 1, so the result is a plain yes or no however many versions
  // match.
  auto found = conn.query_i64(
      "SELECT EXISTS(SELECT 1 FROM chapter_version WHERE chapter_id = ?1 AND word_count = ?2 AND content = "
      "?3)",
      chapter_id, word_count, content);
  if (!found) return fail(found.error());
  return found->value_or(0) != 0;
}

}  // namespace

// Changes the given fields and leaves the absent ones, in contrast to update_chapter_fields.
// Before a text is replaced, the old one may be saved as a version; that copy, the update and the
// work's time are one transaction, so a failure in any of them undoes the rest. The result tells
// the caller what was kept and gives the digest of the text now stored.
Result<ChapterWritten> edit_chapter(db::Database& db, std::int64_t id, const ChapterEdit& edit,
                                    const ChapterEditOptions& options) {
  if (edit.title && utf8::is_blank(*edit.title)) return fail(blank_title());
  // Stays empty when no text is given, so that the count is bound as NULL and the stored one
  // survives the update.
  const std::optional<std::int64_t> words =
      edit.content ? std::optional<std::int64_t>(static_cast<std::int64_t>(count_words(*edit.content)))
                   : std::nullopt;
  return db.transaction([&]() -> Result<ChapterWritten> {
    auto current = load_chapter(db, id);
    if (!current) return fail(current.error());
    if (!*current) return fail(chapter_not_found(id));
    const Chapter& c = **current;
    ChapterWritten out;
    out.project_id = c.project_id;
    // There is something to lose just when a new text is given, it differs from the old one and
    // the old one is not blank. Saving the same text again makes no version.
    if (edit.content && *edit.content != c.content && !utf8::is_blank(c.content)) {
      // The base is the digest of the text the caller started from. If the stored text no longer
      // matches it, someone else has written since; without a base this cannot be noticed and
      // stays false.
      out.other_writer = options.base && *options.base != text_digest(c.content);
      bool keep = out.other_writer;
      // Another writer's text is kept regardless of the options. The caller's own earlier text is
      // kept on request, and just if no version holds it yet, which stops repeated edits from
      // piling up equal versions.
      if (!keep && options.keep_replaced) {
        auto held =
            db.with([&](db::Connection& conn) { return version_holds(conn, id, c.content, c.word_count); });
        if (!held) return fail(held.error());
        keep = !*held;
      }
      if (keep) {
        auto kept = insert_chapter_version(db, id, c.title, c.content, c.word_count, options.source);
        if (!kept) return fail(kept.error());
        out.kept_version = *kept;
      }
    }
    // Absent fields are bound as NULL, and COALESCE then picks the column's present value.
    auto written = db::write_live_row(
        db, &chapter_not_found, id,
        "UPDATE chapter SET title = COALESCE(?2, title), volume = COALESCE(?3, volume), content = "
        "COALESCE(?4, "
        "content), word_count = COALESCE(?5, word_count), outline = COALESCE(?6, outline), order_index = "
        "COALESCE(?7, order_index), updated_at = datetime('now', 'localtime') WHERE id = ?1 AND deleted_at "
        "IS "
        "NULL",
        edit.title, edit.volume, edit.content, words, edit.outline, edit.order_index);
    if (!written) return fail(written.error());
    // A change of volume or position alone does not count as work on the text, so the work's own
    // time stays; the chapter's updated_at has changed either way.
    if (edit.title || edit.content || edit.outline) {
      if (auto t = touch_work_of_chapter(db, id); !t) return fail(t.error());
    }
    // `c` was loaded before the update, so it supplies the old count and text in the cases where
    // the edit left them alone.
    out.word_count = words ? static_cast<std::uint64_t>(*words) : static_cast<std::uint64_t>(c.word_count);
    // The caller can pass this digest as the base of its next edit.
    out.digest = text_digest(edit.content ? *edit.content : c.content);
    return out;
  });
}

// Places a new chapter directly behind the chapter `after`, moving the later ones down. Any
// order_index in the input is ignored. Lookup, shift and insert are one transaction, so a failed
// insert leaves no gap behind.
Result<std::int64_t> add_chapter_after(db::Database& db, const ChapterInput& input, std::int64_t after) {
  if (utf8::is_blank(input.title)) return fail(blank_title());
  const std::int64_t words = input.content ? static_cast<std::int64_t>(count_words(*input.content)) : 0;
  return db.transaction([&]() -> Result<std::int64_t> {
    auto anchor = load_chapter(db, after);
    if (!anchor) return fail(anchor.error());
    // An anchor of another work is reported as not found, since its position says nothing about
    // this list.
    if (!*anchor || (*anchor)->project_id != input.project_id) return fail(chapter_not_found(after));
    const std::int64_t place = (*anchor)->order_index;
    auto shifted = db.with([&](db::Connection& conn) -> Status {
      // Every chapter listed after the anchor moves down by the same step, so their order stays; chapters
      // sharing the anchor's position (listed after it by id) need a step of two to stay below the new one.
      auto ties = conn.query_i64(
          "SELECT COUNT(*) FROM chapter WHERE project_id = ?1 AND deleted_at IS NULL AND order_index = ?2 "
          "AND "
          "id > ?3",
          input.project_id, place, after);
      if (!ties) return fail(ties.error());
      // Take ids 1 and 2 both at position 5 and id 3 at 6, inserting after id 1. The step is 2, so
      // id 2 goes to 7, id 3 to 8, and the new chapter gets 6. With a step of 1, id 2 would land
      // on 6 as well and, having the smaller id, be listed before the new chapter.
      const std::int64_t step = ties->value_or(0) > 0 ? 2 : 1;
      return conn.run(
          "UPDATE chapter SET order_index = order_index + ?4 WHERE project_id = ?1 AND deleted_at IS NULL "
          "AND "
          "(order_index > ?2 OR (order_index = ?2 AND id > ?3))",
          input.project_id, place, after, step);
    });
    if (!shifted) return fail(shifted.error());
    ChapterInput placed = input;
    // The shift has emptied this position, as every chapter after the anchor now stands at place +
    // 2 or later.
    placed.order_index = place + 1;
    return insert_chapter(db, placed, words);
  });
}

// Latest deletion first. The times have a resolution of one second, so the id settles chapters
// deleted within the same second.
Result<std::vector<Chapter>> load_deleted_chapters(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<Chapter>> {
    return conn.query_rows(
        std::string(kChapterColumns) +
            "WHERE project_id = ?1 AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id DESC",
        map_chapter_row, project_id);
  });
}

// Clears the mark, and the chapter is back in the list by its stored order_index, with text and
// summary as they were. A chapter that is not deleted matches no row.
Status restore_deleted_chapter(db::Database& db, std::int64_t id) {
  return db::write_live_row(db, &chapter_not_found, id,
                            "UPDATE chapter SET deleted_at = NULL WHERE id = ?1 AND deleted_at IS NOT NULL");
}

}  // namespace tz
