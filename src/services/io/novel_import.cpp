#include "services/io/novel_import.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "database/order_index.hpp"
#include "database/project_store.hpp"
#include "database/small_cache.hpp"
#include "services/app_state.hpp"
#include "services/io/text_decode.hpp"
#include "shared/utf8.hpp"
#include "shared/worker_pool.hpp"

namespace tz::io {

void to_json(nlohmann::ordered_json& j, const ChapterPreview& p) {
  j = nlohmann::ordered_json::object();
  j["title"] = p.title;
  j["word_count"] = p.word_count;
}

std::vector<ChapterPreview> preview_pieces(const std::vector<ChapterPiece>& pieces) {
  std::vector<ChapterPreview> out;
  out.reserve(pieces.size());
  for (const ChapterPiece& p : pieces) out.push_back({p.title, count_words(p.content)});
  return out;
}

Result<std::vector<ChapterPreview>> import_split_preview(const std::filesystem::path& path,
                                                         std::string_view rule,
                                                         const std::optional<std::string>& custom) {
  auto text = read_text_file_auto(path);
  if (!text) return fail(std::move(text.error()));
  auto pieces = split_chapters(*text, rule, custom);
  if (!pieces) return fail(std::move(pieces.error()));
  return preview_pieces(*pieces);
}

void to_json(nlohmann::ordered_json& j, const NovelFileCheck& c) {
  j = nlohmann::ordered_json::object();
  j["chars"] = c.chars;
  j["odd_chars"] = c.odd_chars;
  j["mostly_text"] = c.mostly_text;
}

NovelFileCheck check_novel_text(std::string_view text) {
  NovelFileCheck out;
  utf8::for_each_char(text, [&](char32_t c) {
    ++out.chars;
    const bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || (c >= 0x7F && c <= 0x9F);
    if (control || c == 0xFFFD) ++out.odd_chars;
  });
  out.mostly_text = out.odd_chars * 10 <= out.chars;
  return out;
}

Result<NovelFileCheck> inspect_novel_file(const std::filesystem::path& path) {
  auto text = read_text_file_auto(path);
  if (!text) return fail(std::move(text.error()));
  return check_novel_text(*text);
}

namespace {

// Copies the database's write-ahead log into the database file on a connection of its own, off the calling
// thread: a book's worth of pages would otherwise be copied inside the import's commit. In WAL mode this
// runs beside the program's own connection without holding it up; the log already holds every page safely.
void checkpoint_later(const std::filesystem::path& database) {
  std::string uri = "file:";
  for (char c : database.string()) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  uri += "?mode=rw";  // never creates a file that is gone
  WorkerPool::shared().spawn([uri = std::move(uri)] {
    if (auto conn = db::Connection::open(uri)) (void)(*conn)->exec("PRAGMA wal_checkpoint(PASSIVE)");
  });
}

// The chapters to append, whatever holds their texts.
template <class Piece>
Result<std::size_t> store_pieces(AppState& state, std::int64_t project_id, const std::vector<Piece>& pieces) {
  // Counted before the lock is taken: other commands wait only for the writes.
  std::vector<std::int64_t> words;
  words.reserve(pieces.size());
  for (const Piece& p : pieces) words.push_back(static_cast<std::int64_t>(count_words(p.content)));

  return state.db.with([&](db::Connection& conn) -> Result<std::size_t> {
    // A whole book's pages pass through the cache once: a small cache writes them out as it goes instead of
    // first growing by the book's size (fresh memory costs more than the writes). Reads keep the large one.
    db::SmallCache small_cache(conn);
    if (small_cache.error()) return fail(*small_cache.error());
    auto autocheckpoint = conn.query_i64("PRAGMA wal_autocheckpoint");
    if (!autocheckpoint) return fail(autocheckpoint.error());
    if (auto ok = conn.exec("PRAGMA wal_autocheckpoint = 0"); !ok) return fail(ok.error());
    auto stored = conn.transaction([&]() -> Result<std::size_t> {
      if (pieces.empty()) return std::size_t{0};
      auto next = db::next_order_index(conn, "chapter", "project_id", project_id,
                                       static_cast<std::int64_t>(pieces.size()));
      if (!next) return fail(next.error());
      const std::int64_t first = *next;
      auto st = conn.prepare(
          "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) VALUES "
          "(?1, '', ?2, ?3, ?4, ?5, '')");
      if (!st) return fail(st.error());
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        st->bind_all(project_id, std::string_view(pieces[i].title), std::string_view(pieces[i].content),
                     words[i], first + static_cast<std::int64_t>(i));
        auto r = st->run();
        st->reset();
        if (!r) return fail(r.error());
      }
      return pieces.size();
    });
    if (autocheckpoint->has_value()) {
      (void)conn.exec(fmt::format("PRAGMA wal_autocheckpoint = {}", **autocheckpoint));
    }
    if (stored && !pieces.empty()) checkpoint_later(conn.path());
    return stored;
  });
}

}  // namespace

Result<std::size_t> store_imported_chapters(AppState& state, std::int64_t project_id,
                                            const std::vector<ChapterPiece>& pieces) {
  return store_pieces(state, project_id, pieces);
}

Result<std::int64_t> import_novel(AppState& state, const std::string& title,
                                  const std::optional<std::string>& genre, const std::filesystem::path& path,
                                  std::string_view rule, const std::optional<std::string>& custom) {
  if (utf8::is_blank(title)) return fail(AppError::invalid_input("书名不能为空"));
  auto text = read_text_file_auto(path);
  if (!text) return fail(std::move(text.error()));
  // The chapters are views of the decoded text, which stays as it is until they are stored.
  auto split = split_chapters_in_place(*text, rule, custom);
  if (!split) return fail(std::move(split.error()));
  const std::vector<ChapterSlice>& pieces = split->pieces;
  if (pieces.empty()) return fail(AppError::invalid_input("未能切分出任何章节"));

  ProjectInput in;
  in.title = title;
  in.genre = genre;
  in.status = "连载中";
  // The work and its chapters commit together: a failure, or the program killed halfway, leaves either
  // the whole work or nothing, never a work without its chapters.
  return state.db.transaction([&]() -> Result<std::int64_t> {
    auto id = insert_project(state.db, in);
    if (!id) return fail(std::move(id.error()));
    if (auto stored = store_pieces(state, *id, pieces); !stored) return fail(std::move(stored.error()));
    return *id;
  });
}

}  // namespace tz::io
