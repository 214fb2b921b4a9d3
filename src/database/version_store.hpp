// Chapter versions: copies of a chapter's title, text and word count, only ever added, listed, read, restored
// and deleted.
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

namespace db {
class Stmt;
}

struct ChapterVersion {
  std::int64_t id = 0;
  std::int64_t chapter_id = 0;
  std::string title;
  std::string content;
  std::int64_t word_count = 0;
  std::string source;
  std::string created_at;
};

// A version without its text, for lists.
struct ChapterVersionMeta {
  std::int64_t id = 0;
  std::int64_t chapter_id = 0;
  std::string title;
  std::int64_t word_count = 0;
  std::string source;
  std::string created_at;
};

void to_json(nlohmann::ordered_json& j, const ChapterVersion& v);
void to_json(nlohmann::ordered_json& j, const ChapterVersionMeta& v);

// Inserts as given; the chapter need not exist.
Result<std::int64_t> insert_chapter_version(db::Database& db, std::int64_t chapter_id,
                                            const std::string& title, const std::string& content,
                                            std::int64_t word_count, const std::string& source);
// Copies the live chapter's stored title, text and word count; NotFound "章节 '{}' 不存在" without one.
Result<std::int64_t> take_chapter_snapshot(db::Database& db, std::int64_t chapter_id,
                                           const std::string& source);
// The live chapter's text as it stands becomes a version of `source`, then `content` replaces it with its
// word count, which is answered. One transaction: the overwrite never happens without its version, and the
// two writes of a long text share one sync. NotFound "章节 '{}' 不存在" without a live chapter; nothing is
// written.
Result<std::uint64_t> save_chapter_content_with_snapshot(db::Database& db, std::int64_t chapter_id,
                                                         const std::string& source,
                                                         const std::string& content);
Result<std::optional<ChapterVersion>> load_chapter_version(db::Database& db, std::int64_t version_id);
Result<ChapterVersion> get_chapter_version_or_not_found(db::Database& db, std::int64_t version_id);
// Newest first, without texts.
Result<std::vector<ChapterVersionMeta>> load_chapter_versions(db::Database& db, std::int64_t chapter_id);
Result<ChapterVersionMeta> map_chapter_version_meta_row(const db::Stmt& st);
Status delete_chapter_version(db::Database& db, std::int64_t version_id);
// Backs the chapter up as a "manual" version, then writes the version's text with a fresh word count.
Status restore_from_version(db::Database& db, std::int64_t version_id);

}  // namespace tz
