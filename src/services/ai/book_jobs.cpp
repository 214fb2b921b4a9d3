/*
 * Runs two long jobs over a work's chapters, one writing missing texts and one filling in missing
 * summaries, and reports their progress as JSON events. Each entry point creates a JobEvents and
 * runs its job body inside run_guarded, which turns an escaping exception into a closing event. A
 * body resolves the provider, picks the chapters, then takes them one by one: load again, ask the
 * model, store the answer, announce the change. The work may be edited meanwhile, so outcomes such
 * as a deleted chapter are counted as skips and do not end the job. Each job polls its own cancel
 * flag in the application state.
 */
#include "services/ai/book_jobs.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "database/chapter_store.hpp"
#include "services/ai/chapter_stream.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/context.hpp"
#include "services/ai/prompt_helpers.hpp"
#include "services/ai/stream_event.hpp"
#include "services/ai/summary.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/app_state.hpp"
#include "services/project/chapter_saves.hpp"
#include "services/providers/chat_setup.hpp"
#include "services/providers/stream_attempts.hpp"
#include "shared/app_handle.hpp"
#include "shared/json_out.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";

// The events of one run. Remembers the chapter being handled, so an unexpected end still closes the row
// with the right position, and whether a closing event went out.
class JobEvents {
 public:
  // Keeps a reference and a bare pointer, not copies: the handle and the event name must outlive
  // this object.
  JobEvents(AppHandle& handle, const char* event) : handle_(handle), event_(event) {}

  // The chapter at `position` is next; its title is not known yet.
  void at(std::uint64_t position) {
    // The old title is cleared so that a failure while loading this chapter is not reported under
    // the previous chapter's title.
    position_ = position;
    title_.clear();
  }
  // Here the event's current is the zero-based place in the picked list; done, skipped and
  // chapter_failed carry the number of chapters completed so far.
  void writing(std::uint64_t position, const std::string& title) {
    position_ = position;
    title_ = title;
    send({"writing", position, total, title, {}});
  }
  // The closing phase is noted before the event is emitted, so a run whose closing event could not
  // be delivered still counts as closed and run_guarded sends no second one.
  void send(BookGenProgress p) {
    if (p.phase == "failed" || p.phase == "cancelled" || p.phase == "ended") closed_ = true;
    try {
      handle_.emit(event_, book_gen_progress_json(p));
    } catch (...) {
      // No window to tell: the job goes on.
    }
  }
  // "failed" at the chapter being handled (position 0 and no title before the first).
  void failed(std::string error) { send({"failed", position_, total, title_, std::move(error)}); }
  void ended(std::uint64_t current, std::string error) {
    send({"ended", current, total, {}, std::move(error)});
  }
  bool closed() const { return closed_; }
  AppHandle& handle() { return handle_; }

  // Stays 0 until the chapters are picked, so events for a missing provider or a failed pick carry
  // a total of 0.
  std::uint64_t total = 0;

 private:
  AppHandle& handle_;
  const char* event_;
  std::uint64_t position_ = 0;
  std::string title_;
  bool closed_ = false;
};

// The end's note: how many picked chapters failed and how many were passed over, empty when neither.
std::string outcome_text(std::uint64_t failed, std::uint64_t skipped) {
  // With 2 failed and 1 skipped this gives "2 章失败，1 章跳过"; with only the skip, "1 章跳过", without the
  // comma.
  std::string out = failed > 0 ? fmt::format("{} 章失败", failed) : std::string();
  if (skipped > 0) out += fmt::format("{}{} 章跳过", out.empty() ? "" : "，", skipped);
  return out;
}

// Runs a job body; an exception that escapes it still closes the row.
template <class Body>
void run_guarded(JobEvents& events, bool close_as_failed, Body&& body) {
  // The handlers only record the text; logging and the closing event follow outside them. The
  // standard exception comes first because only it has a message to show.
  std::optional<std::string> escaped;
  try {
    body();
  } catch (const std::exception& e) {
    escaped = fmt::format("内部错误: {}", e.what());
  } catch (...) {
    escaped = "内部错误";
  }
  if (!escaped) return;
  log_warn(kLogTarget, *escaped);
  // The body may throw after its closing event went out; the row is then closed already and the
  // log entry is enough.
  if (events.closed()) return;
  // The writing job closes as failed at the chapter it was on. The summary job closes as ended
  // with 0, because its count was a local of the body and is gone.
  if (close_as_failed)
    events.failed(std::move(*escaped));
  else
    events.ended(0, std::move(*escaped));
}

// The short summary the whole-book job gives every chapter it writes; a failure only costs the summary.
void summarize_written(const ChatProviderConfig& config, AppState& state, AppHandle& handle,
                       std::int64_t chapter_id, const std::string& title, const std::string& text) {
  ChatParams params;
  params.temperature = kSummaryTemperature;
  auto reply = chat_completion(config, build_summary_messages(title, text), params);
  if (reply && !utf8::is_blank(*reply)) {
    auto stored = store_chapter_summary(state.db, chapter_id, std::string(utf8::trim(*reply)));
    // The first test is for a database error, the second for whether a chapter was really changed;
    // only a stored summary is announced.
    if (stored && *stored) announce_chapter_summary(state, handle, chapter_id);
    return;
  }
  log_warn(kLogTarget, fmt::format("章节 {} 摘要生成失败（不阻断全本生成）", chapter_id));
}

// Writes the picked chapters in order. Each "return events.…" sends the closing event and leaves
// the job in one step. Provider and database errors end the run whatever skip_failed says; that
// flag covers only failed, cut or empty generations.
void book_generation(AppState& state, JobEvents& events, std::int64_t project_id, bool skip_failed,
                     bool auto_revise) {
  auto config = resolve_request_chat(state, std::nullopt);
  if (!config) return events.failed(config.error().display());
  auto picked = pick_chapters_to_write(state.db, project_id);
  if (!picked) return events.failed(picked.error().display());
  if (picked->empty()) return events.failed(kNothingToWrite);
  // Set before the first chapter event, since send() callers copy it into each one.
  events.total = picked->size();
  const std::string content_type = work_content_type(state, project_id);
  const ContentProfile& profile = get_content_profile(content_type);
  // Revision needs both the caller's wish and a work of type "novel"; other types keep the first
  // draft.
  const bool revise = auto_revise && content_type == "novel";

  const ChatParams params = chapter_chat_params();
  StreamAttemptPlan plan;
  plan.retry_warning = "整章流式生成第 {} 次失败（{}），{}ms 后重试";
  // A new attempt may start over after some text has arrived, because pieces are shown nowhere and
  // the text is used only when complete.
  plan.retry_after_text = true;
  // The piece itself is ignored; the callback only passes on the cancel flag, so a stop is noticed
  // while a chapter is still streaming.
  plan.on_piece = [&](std::string_view) { return state.book_gen_cancel.load(); };
  plan.cancelled = [&] { return state.book_gen_cancel.load(); };
  plan.check_before_attempt = true;

  std::uint64_t written = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  // Every picked chapter ends with exactly one of done, skipped or chapter_failed (or the job's own end), so
  // the interface's counts add up to the total.
  const auto skip = [&](const std::string& title, const char* reason) {
    ++skipped;
    events.send({"skipped", written, events.total, title, reason});
  };
  for (std::uint64_t p = 0; p < picked->size(); ++p) {
    const std::int64_t id = (*picked)[p].id;
    events.at(p);
    if (state.book_gen_cancel.load()) return events.send({"cancelled", written, events.total, {}, {}});
    auto chapter = load_chapter(state.db, id);
    if (!chapter) return events.failed(chapter.error().display());
    // Two levels: the Result tells whether the database worked, the optional inside it whether the
    // chapter still exists. For a deleted one only the title from the pick is left.
    if (!*chapter) {
      skip((*picked)[p].title, kSkippedDeleted);
      continue;
    }
    const std::string title = (*chapter)->title;
    // Text may have been typed since the pick, which can lie many chapters back; checking now
    // saves a request whose result could not become the chapter's text.
    if (!utf8::is_blank((*chapter)->content)) {
      skip(title, kSkippedHasText);
      continue;
    }
    events.writing(p, title);

    // Built on each turn, after the earlier chapters of this run have been stored, and not for all
    // chapters up front.
    const auto messages = chapter_generation_messages(state, profile, project_id, id, title, std::nullopt);
    auto result = stream_with_attempts(*config, messages, params, plan);
    // A stop arrives as a successful result with a flag. It has to be tested before the checks
    // below, or the broken-off text could be counted as a failed chapter.
    if (result && result->cancelled) return events.send({"cancelled", written, events.total, {}, {}});
    std::optional<std::string> problem;
    if (!result)
      problem = result.error().display();
    else if (result->cut)
      problem = kCutAtLimitText;  // half a chapter is not saved as a chapter
    else if (utf8::is_blank(result->text))
      problem = kEmptyChapterText;
    if (problem) {
      if (!skip_failed) return events.failed(std::move(*problem));
      ++failed;
      events.send({"chapter_failed", written, events.total, title, std::move(*problem)});
      continue;
    }

    std::string text = std::move(result->text);
    // The third argument is the text the chapter is expected to hold; nullopt stands for none yet.
    // If the writer typed something meanwhile, theirs stays and this one is kept as a version.
    auto saved = offer_chapter_text(state.db, id, std::nullopt, text, kAiChapterSource);
    if (!saved) return events.failed(saved.error().display());
    if (*saved == OfferedText::KeptAsVersion) {
      log_warn(kLogTarget, fmt::format("章节 {} 在生成期间已写入正文，保留现有正文，生成结果已存为版本", id));
      skip(title, kSkippedTypedMeanwhile);
      continue;
    }
    if (*saved == OfferedText::Gone) {
      log_warn(kLogTarget, fmt::format("章节 {} 在生成期间已被删除，生成结果未保存", id));
      skip(title, kSkippedDeletedMeanwhile);
      continue;
    }
    announce_chapter_change(state, events.handle(), id);
    if (revise) {
      // Works on a draft that is already stored, so a stop or a lost revision does not cost the
      // chapter.
      std::string revised = auto_revise_chapter(*config, state, title, text, project_id, id, [&] {
                              return state.book_gen_cancel.load();
                            }).first;
      // An unchanged text needs no second save and no second announcement.
      if (revised != text) {
        // Only the job's own text is replaced: an edit made during the revision stays.
        auto again = offer_chapter_text(state.db, id, text, revised, kAiChapterSource);
        if (!again) return events.failed(again.error().display());
        if (*again == OfferedText::Gone) {
          skip(title, kSkippedDeletedMeanwhile);
          continue;
        }
        if (*again == OfferedText::Saved) {
          // The variable follows the revision only once it is stored, so the summary below is
          // never made from a revision the chapter did not take.
          text = std::move(revised);
          announce_chapter_change(state, events.handle(), id);
        } else
          log_warn(kLogTarget, fmt::format("章节 {} 在回炉期间被修改，保留现有正文，修订结果已存为版本", id));
      }
    }
    // A stop during the revision: the chapter stays as saved, and no further request is made.
    if (state.book_gen_cancel.load()) {
      // The chapter was saved above and therefore counts: with 2 written before it, the cancelled
      // event reports 3.
      ++written;
      return events.send({"cancelled", written, events.total, {}, {}});
    }
    // Comes before the done event, so that event also means the summary attempt is over; its
    // failure changes neither count.
    summarize_written(*config, state, events.handle(), id, title, text);
    ++written;
    events.send({"done", written, events.total, title, {}});
  }
  events.ended(written, outcome_text(failed, skipped));
}

// Closes its errors with "ended" and the number stored so far, where book_generation uses
// "failed". A bad reply never stops it: the chapter is counted as failed and the next one follows.
void summary_fill(AppState& state, JobEvents& events, std::int64_t project_id) {
  std::uint64_t stored = 0;
  auto config = resolve_request_chat(state, std::nullopt);
  if (!config) return events.ended(stored, config.error().display());
  auto picked = pick_chapters_to_summarize(state.db, project_id);
  if (!picked) return events.ended(stored, picked.error().display());
  if (picked->empty()) return events.ended(stored, kNothingToSummarize);
  events.total = picked->size();

  ChatParams params;
  params.temperature = kSummaryTemperature;
  params.max_tokens = kSummaryMaxTokens;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  const auto skip = [&](const std::string& title, const char* reason) {
    ++skipped;
    events.send({"skipped", stored, events.total, title, reason});
  };
  for (std::uint64_t p = 0; p < picked->size(); ++p) {
    // The flag is looked at only between chapters, as chat_completion is not given it: a stop
    // takes effect after the current chapter is finished.
    if (state.summary_gen_cancel.load()) return events.send({"cancelled", stored, events.total, {}, {}});
    auto chapter = load_chapter(state.db, (*picked)[p].id);
    if (!chapter) return events.ended(stored, chapter.error().display());
    if (!*chapter) {
      skip((*picked)[p].title, kSkippedDeleted);
      continue;
    }
    const Chapter& c = **chapter;
    events.writing(p, c.title);
    auto reply = chat_completion(*config, build_summary_messages(c.title, c.content), params);
    std::optional<std::string> problem;
    if (!reply)
      problem = reply.error().display();
    else if (utf8::is_blank(*reply))
      problem = kEmptySummaryText;
    if (problem) {
      ++failed;
      events.send({"chapter_failed", stored, events.total, c.title, std::move(*problem)});
      continue;
    }
    auto changed = store_chapter_summary(state.db, c.id, std::string(utf8::trim(*reply)));
    if (!changed) return events.ended(stored, changed.error().display());
    // No error but nothing changed is taken to mean the chapter vanished while the model was
    // answering.
    if (!*changed) {
      skip(c.title, kSkippedDeletedMeanwhile);
      continue;
    }
    announce_chapter_summary(state, events.handle(), c.id);
    // Raised before the event is sent, so the first done event reports 1.
    ++stored;
    events.send({"done", stored, events.total, c.title, {}});
  }
  events.ended(stored, outcome_text(failed, skipped));
}

}  // namespace

// A chapter's stored word count is zero exactly when its text is blank, so the picks read no text; each
// chapter's text is looked at again when its turn comes.
Result<std::vector<PickedChapter>> pick_chapters_to_write(db::Database& db, std::int64_t project_id) {
  // The order of the loaded heads becomes the order in which the job writes.
  auto chapters = load_chapter_heads(db, project_id);
  if (!chapters) return fail(chapters.error());
  std::vector<PickedChapter> picked;
  for (Chapter& c : *chapters)
    if (c.word_count == 0 && !utf8::is_blank(c.outline)) picked.push_back({c.id, std::move(c.title)});
  return picked;
}

Result<std::vector<PickedChapter>> pick_chapters_to_summarize(db::Database& db, std::int64_t project_id) {
  auto chapters = load_chapter_heads(db, project_id);
  if (!chapters) return fail(chapters.error());
  std::vector<PickedChapter> picked;
  // The mirror of the pick above: text must exist and the summary be blank, so existing summaries
  // are not redone and a second run takes up only what is still missing.
  for (Chapter& c : *chapters)
    if (c.word_count > 0 && utf8::is_blank(c.summary)) picked.push_back({c.id, std::move(c.title)});
  return picked;
}

// All five keys are written each time, even when title or error is empty, so the receiver need not
// test for them.
void to_json(nlohmann::ordered_json& j, const BookGenProgress& p) {
  j = nlohmann::ordered_json::object();
  j["phase"] = p.phase;
  j["current"] = p.current;
  j["total"] = p.total;
  j["title"] = p.title;
  j["error"] = p.error;
}

std::string book_gen_progress_json(const BookGenProgress& p) {
  return json::dump(nlohmann::ordered_json(p));
}

void run_book_generation(AppState& state, AppHandle& handle, std::int64_t project_id, bool skip_failed,
                         bool auto_revise) {
  // Created outside the guarded body, so it is still alive, with the last position and title, when
  // an exception has to be reported.
  JobEvents events(handle, kEventBookGen);
  run_guarded(events, true, [&] { book_generation(state, events, project_id, skip_failed, auto_revise); });
}

void run_summary_fill(AppState& state, AppHandle& handle, std::int64_t project_id) {
  JobEvents events(handle, kEventSummaryGen);
  run_guarded(events, false, [&] { summary_fill(state, events, project_id); });
}

}  // namespace tz
