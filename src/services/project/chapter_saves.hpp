// The writes of a chapter that pages and clients ask for, and the event that tells every page of them: an
// open editor learns of a change made elsewhere (an AI client, a job, another page) instead of writing over
// it with what it holds.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

class AppHandle;
struct AppState;
namespace json {
class TextSink;
}
struct ChapterInput;

inline constexpr const char* kEventChapterChanged = "chapter://changed";

// The payload of "chapter://changed": the stored text's digest after a write of a chapter; with the summary
// after a job stored one; with the title and volume when the whole record was read. `list_changed`: the
// chapter was made or moved by another writer, so a page's list no longer holds it where it belongs.
// `deleted`: the chapter left the work's live chapters (digest empty, word count 0).
struct ChapterChanged {
  std::int64_t chapter_id = 0;
  std::int64_t project_id = 0;
  std::string digest;
  std::uint64_t word_count = 0;
  std::optional<std::string> summary;
  std::optional<std::string> title;
  std::optional<std::string> volume;
  bool list_changed = false;
  bool deleted = false;
};
// {chapterId, projectId, digest, wordCount, summary, title, volume (each only when given), listChanged,
// deleted (only when true)}
void to_json(nlohmann::ordered_json& j, const ChapterChanged& c);

// Reads the chapter as stored now and tells the pages, with its title and volume; a chapter gone or
// unreadable tells nothing. A failure to send is ignored: the write has happened. `list_changed`: see
// ChapterChanged.
void announce_chapter_change(AppState& state, AppHandle& handle, std::int64_t chapter_id,
                             bool list_changed = false);
// The same after a job stored the chapter's summary, with "summary" added: a page's chapter row takes it
// without reading the list again.
void announce_chapter_summary(AppState& state, AppHandle& handle, std::int64_t chapter_id);

// What a page asks of update_chapter beyond the whole record. With none of them the record is written as
// given and the answer is null.
struct ChapterSaveAsk {
  // The digest of the stored text the page's text was made from: when another writer changed it meanwhile,
  // their text is kept as a version first (and the answer says so).
  std::optional<std::string> base;
  // Only these of the input's fields ("title", "volume", "content", "outline", "order_index") are written;
  // the rest keep what is stored.
  std::optional<std::vector<std::string>> fields;
  // The replaced text is kept as a version unless one already holds it (adopting a generated chapter).
  std::optional<bool> keep;
};

// The answer: null for a plain update, else {word_count, digest, kept_version_id (null when none),
// other_writer}. Every write is announced.
Result<nlohmann::ordered_json> update_chapter_as_asked(AppState& state, AppHandle& handle, std::int64_t id,
                                                       const ChapterInput& input, const ChapterSaveAsk& ask);

// save_chapter_content with the announcement.
Result<std::uint64_t> save_chapter_text(AppState& state, AppHandle& handle, std::int64_t id,
                                        const std::string& content);

// A chapter reply with the digest of its text beside the record's own keys.
Result<nlohmann::ordered_json> chapter_with_digest(AppState& state, std::int64_t id);

// delete_chapter: the soft delete, or with `undo` the chapter brought back where it was.
Status delete_or_restore_chapter(AppState& state, AppHandle& handle, std::int64_t id, bool undo);

// The soft delete by a writer other than the page (an AI client), told to the pages as `deleted`: an open
// editor of the chapter stops saving into it and keeps what the writer typed.
Status delete_chapter_announced(AppState& state, AppHandle& handle, std::int64_t id);

// list_chapters: the live chapters, or with `deleted` the soft-deleted ones; with `heads` without their text.
// Written into `sink` (the live ones a chapter at a time); nothing is written when it fails.
Status write_chapter_list(AppState& state, std::int64_t project_id, bool deleted, bool heads,
                          json::TextSink& sink);

// create_chapter: at the next free place, or with `after` right below that chapter.
Result<std::int64_t> create_chapter_at(AppState& state, const ChapterInput& input,
                                       std::optional<std::int64_t> after);

// restore_from_version with the announcement.
Status restore_chapter_version_announced(AppState& state, AppHandle& handle, std::int64_t version_id);

}  // namespace tz
