/*
 * Writes chapter texts and fields to the database and sends a chapter-changed event that tells
 * open pages about it. The announcing functions write first and send only after success, so an
 * event describes stored data. Events carry a digest and a word count instead of the text, which
 * lets a page compare them with what it holds. Plain creation, listing and the delete branch of
 * delete_or_restore_chapter send nothing.
 */
#include "services/project/chapter_saves.hpp"

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/version_store.hpp"
#include "services/app_state.hpp"
#include "shared/app_handle.hpp"
#include "shared/json_out.hpp"
#include "shared/text_digest.hpp"

namespace tz {

namespace {

// Swallows whatever serialising or sending throws: the database work is already finished at this
// point, and a lost event must not make a successful save look failed.
void send_change(AppHandle& handle, const ChapterChanged& change) {
  try {
    handle.emit(kEventChapterChanged, json::dump(nlohmann::ordered_json(change)));
  } catch (...) {
    // No page to tell.
  }
}

}  // namespace

// Optional keys are left out rather than sent as null, so a missing title means "not reported
// here" and not "empty". The two flags appear only when true.
void to_json(nlohmann::ordered_json& j, const ChapterChanged& c) {
  j = nlohmann::ordered_json::object();
  j["chapterId"] = c.chapter_id;
  j["projectId"] = c.project_id;
  j["digest"] = c.digest;
  j["wordCount"] = c.word_count;
  if (c.summary) j["summary"] = *c.summary;
  if (c.title) j["title"] = *c.title;
  if (c.volume) j["volume"] = *c.volume;
  if (c.list_changed) j["listChanged"] = true;
  if (c.deleted) j["deleted"] = true;
}

// Reads the chapter back after the write, so the event shows what is stored. If it cannot be
// loaded, no event is sent and the caller's result is not affected.
void announce_chapter_change(AppState& state, AppHandle& handle, std::int64_t chapter_id, bool list_changed) {
  auto c = load_chapter(state.db, chapter_id);
  if (!c || !*c) return;
  ChapterChanged change{chapter_id, (*c)->project_id, text_digest((*c)->content),
                        static_cast<std::uint64_t>((*c)->word_count), std::nullopt};
  change.title = (*c)->title;
  change.volume = (*c)->volume;
  change.list_changed = list_changed;
  send_change(handle, change);
}

void announce_chapter_summary(AppState& state, AppHandle& handle, std::int64_t chapter_id) {
  auto c = load_chapter(state.db, chapter_id);
  if (!c || !*c) return;
  send_change(handle, {chapter_id, (*c)->project_id, text_digest((*c)->content),
                       static_cast<std::uint64_t>((*c)->word_count), (*c)->summary});
}

// A request without base, fields and keep takes the plain update and answers null. Any one of them
// present, even keep set to false, takes the edit path and answers with an object.
Result<nlohmann::ordered_json> update_chapter_as_asked(AppState& state, AppHandle& handle, std::int64_t id,
                                                       const ChapterInput& input, const ChapterSaveAsk& ask) {
  if (!ask.base && !ask.fields && !ask.keep) {
    if (auto s = update_chapter_fields(state.db, id, input); !s) return fail(s.error());
    announce_chapter_change(state, handle, id);
    return nlohmann::ordered_json(nullptr);
  }
  ChapterEdit edit;
  const auto wanted = [&](const char* name) {
    // No list means all five fields are written, whereas an empty list selects none. With
    // ["title"] only the title is set in the edit and the others stay unset.
    if (!ask.fields) return true;
    for (const auto& f : *ask.fields)
      if (f == name) return true;
    return false;
  };
  // Checked before anything is written; otherwise a misspelt name would match nothing and its
  // field would be dropped without a word.
  if (ask.fields) {
    for (const auto& f : *ask.fields) {
      if (f != "title" && f != "volume" && f != "content" && f != "outline" && f != "order_index")
        return fail(AppError::invalid_input("未知的章节字段: " + f));
    }
  }
  // A field asked for but absent from the input is written as update_chapter writes it: empty.
  if (wanted("title")) edit.title = input.title;
  if (wanted("volume")) edit.volume = input.volume.value_or("");
  if (wanted("content")) edit.content = input.content.value_or("");
  if (wanted("outline")) edit.outline = input.outline.value_or("");
  if (wanted("order_index")) edit.order_index = input.order_index;
  ChapterEditOptions options;
  options.base = ask.base;
  options.keep_replaced = ask.keep.value_or(false);
  if (options.keep_replaced) options.source = "ai_chapter";
  auto written = edit_chapter(state.db, id, edit, options);
  if (!written) return fail(written.error());
  // Uses the values edit_chapter returned instead of reading the row again, so the event and the
  // answer below agree on digest and word count.
  send_change(handle, {id, written->project_id, written->digest, written->word_count, std::nullopt});
  nlohmann::ordered_json out;
  out["word_count"] = written->word_count;
  out["digest"] = written->digest;
  out["kept_version_id"] = written->kept_version ? nlohmann::ordered_json(*written->kept_version) : nullptr;
  out["other_writer"] = written->other_writer;
  return out;
}

Result<std::uint64_t> save_chapter_text(AppState& state, AppHandle& handle, std::int64_t id,
                                        const std::string& content) {
  auto words = save_chapter_content(state.db, id, content);
  // The result is passed on as it is, word count or error; only a success is announced.
  if (words) announce_chapter_change(state, handle, id);
  return words;
}

Result<nlohmann::ordered_json> chapter_with_digest(AppState& state, std::int64_t id) {
  auto c = get_chapter_or_not_found(state.db, id);
  if (!c) return fail(c.error());
  nlohmann::ordered_json j = *c;
  // Made with the same function as the digest in the events, so the two can be compared directly.
  j["digest"] = text_digest(c->content);
  return j;
}

Status delete_or_restore_chapter(AppState& state, AppHandle& handle, std::int64_t id, bool undo) {
  // This branch sends no event; delete_chapter_announced is the form that does.
  if (!undo) return soft_delete_chapter(state.db, id);
  if (auto s = restore_deleted_chapter(state.db, id); !s) return s;
  announce_chapter_change(state, handle, id);
  return {};
}

Status delete_chapter_announced(AppState& state, AppHandle& handle, std::int64_t id) {
  // Loaded before the delete because the event needs the project id. A failed load does not stop
  // the delete, it only costs the event.
  auto c = load_chapter(state.db, id);
  if (auto s = soft_delete_chapter(state.db, id); !s) return s;
  if (!c || !*c) return {};
  ChapterChanged change;
  change.chapter_id = id;
  change.project_id = (*c)->project_id;
  change.deleted = true;
  send_change(handle, change);
  return {};
}

Status write_chapter_list(AppState& state, std::int64_t project_id, bool deleted, bool heads,
                          json::TextSink& sink) {
  if (!deleted)
    return write_chapters_json(state.db, project_id, heads ? ChapterText::Heads : ChapterText::Whole, sink);
  auto list = load_deleted_chapters(state.db, project_id);
  if (!list) return fail(list.error());
  auto out = nlohmann::ordered_json::array();
  for (const Chapter& c : *list) {
    out.push_back(c);
    // The text is dropped after conversion, so heads saves output but the deleted chapters are
    // still loaded in full.
    if (heads) out.back().erase("content");
  }
  sink.begin(0);
  json::append_dump(sink.room(), out);
  sink.item_done();
  return {};
}

Result<std::int64_t> create_chapter_at(AppState& state, const ChapterInput& input,
                                       std::optional<std::int64_t> after) {
  if (after) return add_chapter_after(state.db, input, *after);
  return add_chapter(state.db, input);
}

Status restore_chapter_version_announced(AppState& state, AppHandle& handle, std::int64_t version_id) {
  // Looked up first to learn which chapter the version belongs to. If that fails, the restore
  // still decides the result and only the event is missing.
  auto version = load_chapter_version(state.db, version_id);
  if (auto s = restore_from_version(state.db, version_id); !s) return s;
  if (version && *version) announce_chapter_change(state, handle, (*version)->chapter_id);
  return {};
}

}  // namespace tz
