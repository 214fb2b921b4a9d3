// The two background jobs of a work: writing every chapter that has an outline but no text yet, and filling
// the chapter summaries that are missing. Each reports on its own event with the BookGenProgress payload and
// ends with exactly one closing event, so the interface's progress row always closes.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "shared/error.hpp"

namespace tz {

class AppHandle;
struct AppState;
namespace db {
class Database;
}

inline constexpr const char* kEventBookGen = "ai://book-gen";
inline constexpr const char* kEventSummaryGen = "ai://summary-gen";
inline constexpr const char* kNothingToWrite =
    "没有待生成的章节（需「有章纲、正文为空」；可先用 AI 生成大纲建立带章纲的章节）";
inline constexpr const char* kNothingToSummarize = "没有需要补摘要的章节（章节都已有摘要，或正文为空）";
inline constexpr const char* kEmptyChapterText = "模型返回空内容";
// Why a picked chapter was passed over ("skipped" events).
inline constexpr const char* kSkippedDeleted = "本章已被删除";
inline constexpr const char* kSkippedHasText = "本章已有正文";
inline constexpr const char* kSkippedTypedMeanwhile =
    "生成期间本章已写入正文，保留现有正文，生成结果已存为版本";
inline constexpr const char* kSkippedDeletedMeanwhile = "生成期间本章已被删除，结果未保存";

// Payload {phase, current, total, title, error}; phase "writing", "done", "skipped", "chapter_failed",
// "failed", "cancelled" or "ended". Every picked chapter gets one of "done", "skipped" (passed over: deleted,
// or given text by the writer; the reason in error) or "chapter_failed", unless the job ends first; "ended"
// carries the number written and, in error, how many failed and how many were skipped.
struct BookGenProgress {
  std::string phase;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string title;
  std::string error;

  bool operator==(const BookGenProgress&) const = default;
};

void to_json(nlohmann::ordered_json& j, const BookGenProgress& p);
std::string book_gen_progress_json(const BookGenProgress& p);

struct PickedChapter {
  std::int64_t id = 0;
  std::string title;  // as picked: what a chapter deleted before its turn is named by
};

// The live chapters, in list order, the whole-book job writes (no text, an outline) and the summary job
// summarises (text, no summary). Read from the chapters' heads only: no chapter's text is read.
Result<std::vector<PickedChapter>> pick_chapters_to_write(db::Database& db, std::int64_t project_id);
Result<std::vector<PickedChapter>> pick_chapters_to_summarize(db::Database& db, std::int64_t project_id);

// Writes the work's chapters that have an outline and a blank text, in chapter order: each streamed (three
// attempts, behind the breaker), saved only while the chapter is still blank, revised when asked for a novel,
// and summarised. Stops at the next check of `book_gen_cancel`. A job that cannot start or meets a database
// failure closes with "failed". Never throws.
void run_book_generation(AppState& state, AppHandle& handle, std::int64_t project_id, bool skip_failed,
                         bool auto_revise);

// Summarises the work's chapters that have text and no summary. A job that cannot start or meets a database
// failure closes with "ended" carrying the error. Never throws.
void run_summary_fill(AppState& state, AppHandle& handle, std::int64_t project_id);

}  // namespace tz
