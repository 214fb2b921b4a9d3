/*
 * Runs a chapter's text past the chat model together with its story context, to list conflicts,
 * gather review remarks or get a corrected text back. The request readers turn JSON into structs,
 * and the entry points then load the chapter, refuse blank text, resolve a provider and build a
 * system and user message pair. Answers that list items are parsed by the same item readers that
 * serve incoming requests, so conflicts found by the check can be sent back for revision. The
 * automatic pass joins check and revision and falls back to the text it was given. The chapter row
 * is not updated here; the one write is the version snapshot in revise_chapter.
 */
#include "services/ai/writing_checks.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/version_store.hpp"
#include "services/ai/context.hpp"
#include "services/ai/json_answer.hpp"
#include "services/app_state.hpp"
#include "services/providers/chat_setup.hpp"
#include "services/providers/retry.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

#include "services/ai/writing_texts.inc"

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";

// The live chapter, NotFound "章节 '{}' 不存在" without one.
Result<Chapter> live_chapter(AppState& state, std::int64_t chapter_id) {
  return get_chapter_or_not_found(state.db, chapter_id);
}

// The chapter-preset context, trimmed; empty when it cannot be built.
std::string chapter_context(AppState& state, std::int64_t project_id, std::int64_t chapter_id) {
  // A failed build is dropped without a log line: the check, the review and the revision then go
  // ahead on the chapter text alone.
  auto context = build_story_context(state, chapter_context_options(project_id, chapter_id));
  if (!context) return {};
  // Copied into a new string because the trimmed view points into `context`, which ends with this
  // function.
  return std::string(utf8::trim(*context));
}

// The context (when not blank) and a blank line, the heading, then the trimmed text.
std::string sectioned(std::string_view context, std::string_view heading, std::string_view text) {
  std::string out;
  // Tests for empty, not blank, so callers pass a context that is already trimmed. The heading
  // brings its own line break: context "A", heading "H\n" and text " b " give "A\n\nH\nb".
  if (!context.empty()) out.append(context).append("\n\n");
  out.append(heading);
  out.append(utf8::trim(text));
  return out;
}

}  // namespace

// An absent key leaves an empty string, so an item with just an issue is accepted. Keep the key
// list and the reads in the field order of the struct, since an item may arrive as an array read
// by position.
std::expected<ConflictItem, std::string> read_conflict_item(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ConflictItem", {"setting", "category", "location", "issue", "suggestion"});
  ConflictItem c;
  c.setting = r.def<std::string>("setting");
  c.category = r.def<std::string>("category");
  c.location = r.def<std::string>("location");
  c.issue = r.def<std::string>("issue");
  c.suggestion = r.def<std::string>("suggestion");
  return r.finish(std::move(c));
}

std::expected<ReviewItem, std::string> read_review_item(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ReviewItem", {"level", "location", "issue", "suggestion"});
  ReviewItem i;
  i.level = r.def<std::string>("level");
  i.location = r.def<std::string>("location");
  i.issue = r.def<std::string>("issue");
  i.suggestion = r.def<std::string>("suggestion");
  return r.finish(std::move(i));
}

// Both ids are read as required, so the 0 defaults of the struct do not stand in for an absent
// key. An absent provider_id stays unset and is passed on that way to resolve_request_chat.
std::expected<ReviewRequest, std::string> read_review_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ReviewRequest", {"provider_id", "project_id", "chapter_id"});
  ReviewRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.req<std::int64_t>("project_id");
  q.chapter_id = r.req<std::int64_t>("chapter_id");
  return r.finish(std::move(q));
}

std::expected<ReviseRequest, std::string> read_revise_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ReviseRequest", {"provider_id", "model", "project_id", "chapter_id", "conflicts"});
  ReviseRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.model = r.opt<std::string>("model");
  q.project_id = r.req<std::int64_t>("project_id");
  q.chapter_id = r.req<std::int64_t>("chapter_id");
  // Each conflict goes through read_conflict_item, which takes the keys that to_json writes, so
  // the result of a check can come back unchanged or with entries removed.
  q.conflicts =
      r.req<std::vector<ConflictItem>>("conflicts", json::list_of<ConflictItem>(read_conflict_item));
  return r.finish(std::move(q));
}

// The nested braces become an object because each inner pair starts with a string; one element of
// another form would turn the whole value into an array.
void to_json(nlohmann::ordered_json& j, const ConflictItem& c) {
  j = {{"setting", c.setting},
       {"category", c.category},
       {"location", c.location},
       {"issue", c.issue},
       {"suggestion", c.suggestion}};
}

void to_json(nlohmann::ordered_json& j, const ReviewItem& r) {
  j = {{"level", r.level}, {"location", r.location}, {"issue", r.issue}, {"suggestion", r.suggestion}};
}

// Shared by check_consistency and auto_revise_chapter. The text is not tested for blankness here;
// check_consistency does that before calling. A missing context is no error, and an empty array
// from the model is a success that means no conflicts.
Result<std::vector<ConflictItem>> run_consistency_check(const ChatProviderConfig& config, AppState& state,
                                                        std::string_view text, std::int64_t project_id,
                                                        std::int64_t chapter_id, const StopCheck& stop) {
  const std::string context = chapter_context(state, project_id, chapter_id);
  std::vector<ChatMessage> messages = {system_message_from_str(kCheckPrompt),
                                       user_message(sectioned(context, "【待检正文】\n", text))};
  // The stop check travels in the retry environment, which is how a caller's stop reaches the
  // request made inside request_json_answer.
  RetryEnv env;
  env.stop = stop;
  return request_json_answer<std::vector<ConflictItem>>(config, messages, "一致性检查", JsonShape::Array,
                                                        kCheckTemperature,
                                                        json::list_of<ConflictItem>(read_conflict_item), env);
}

// The chapter and its text are checked before the provider is resolved, so an empty chapter is
// reported as such even when no provider is usable. No stop check is passed on, so this check runs
// to its end.
Result<std::vector<ConflictItem>> check_consistency(AppState& state, const ReviewRequest& request) {
  auto chapter = live_chapter(state, request.chapter_id);
  if (!chapter) return fail(chapter.error());
  if (utf8::is_blank(chapter->content))
    return fail(AppError::invalid_input("本章还没有正文，无法做一致性检查"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  return run_consistency_check(*config, state, chapter->content, request.project_id, request.chapter_id);
}

// Follows the steps of check_consistency but with its own prompt, temperature and item type, and
// with the default retry environment.
Result<std::vector<ReviewItem>> review_chapter(AppState& state, const ReviewRequest& request) {
  auto chapter = live_chapter(state, request.chapter_id);
  if (!chapter) return fail(chapter.error());
  if (utf8::is_blank(chapter->content)) return fail(AppError::invalid_input("本章还没有正文，无法审校"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  const std::string context = chapter_context(state, request.project_id, request.chapter_id);
  std::vector<ChatMessage> messages = {
      system_message_from_str(kReviewPrompt),
      user_message(sectioned(context, "【待审校正文】\n", chapter->content))};
  return request_json_answer<std::vector<ReviewItem>>(*config, messages, "审校结果", JsonShape::Array,
                                                      kReviewTemperature,
                                                      json::list_of<ReviewItem>(read_review_item));
}

std::vector<ChatMessage> build_revision_messages(std::string_view context, std::string_view title,
                                                 std::string_view content,
                                                 const std::vector<ConflictItem>& conflicts) {
  // One numbered line per conflict, with blank parts left out. Setting "S", issue "I" and
  // suggestion "G" give "1. [S] I（建议：G）"; with the setting and suggestion blank the line is "1.
  // I".
  std::string problems = "【待修正的问题】\n";
  std::size_t n = 0;
  for (const auto& c : conflicts) {
    problems += fmt::format("{}. ", ++n);
    if (auto s = utf8::trim(c.setting); !s.empty()) problems += fmt::format("[{}] ", s);
    // Appended without a blank test, so a conflict with no issue still takes a number and the
    // numbering follows the list.
    problems.append(utf8::trim(c.issue));
    if (auto s = utf8::trim(c.suggestion); !s.empty()) problems += fmt::format("（建议：{}）", s);
    problems += '\n';
  }
  const std::string_view t = utf8::trim(title);
  // The title marks appear only around a title that is not blank, so an untitled chapter does not
  // show an empty 《》.
  const std::string heading =
      t.empty() ? std::string("【本章正文】\n") : fmt::format("【本章正文】《{}》\n", t);
  std::string user = sectioned(utf8::trim(context), heading, content);
  // The problems come after the chapter text; trim_end drops the line break left by the last
  // entry.
  user.append("\n\n").append(utf8::trim_end(problems));
  return {system_message_from_str(kRevisionPrompt), user_message(std::move(user))};
}

std::pair<std::string, std::size_t> auto_revise_chapter(const ChatProviderConfig& config, AppState& state,
                                                        std::string_view title, const std::string& text,
                                                        std::int64_t project_id, std::int64_t chapter_id,
                                                        const StopCheck& stop) {
  // An empty stop function counts as not stopped; it is tested first because calling an empty one
  // would fail.
  const auto stopped = [&] { return stop && stop(); };
  if (stopped()) return {text, 0};
  auto conflicts = run_consistency_check(config, state, text, project_id, chapter_id, stop);
  // A failure seen once stop answers true is taken as the cancellation, so it returns without the
  // warning that a real failure gets below.
  if (!conflicts && stopped()) return {text, 0};
  if (!conflicts) {
    log_warn(kLogTarget, fmt::format("章节 {} 自动一致性检查失败（跳过回炉）：{}", chapter_id,
                                     conflicts.error().display()));
    return {text, 0};
  }
  const std::size_t found = conflicts->size();
  if (found == 0) return {text, 0};
  const std::string context = chapter_context(state, project_id, chapter_id);
  // Building the context takes time between the two requests, so stop is asked again before the
  // second one starts. The count is kept from here on, even when the text stays as it was.
  if (stopped()) return {text, found};
  ChatParams params;
  params.temperature = kRevisionTemperature;
  params.max_tokens = kRevisionMaxTokens;
  params.stop = stop;
  auto revised =
      chat_completion_answer(config, build_revision_messages(context, title, text, *conflicts), params);
  if (!revised && stopped()) return {text, found};
  if (!revised) {
    log_warn(kLogTarget,
             fmt::format("章节 {} 回炉修订失败（保留原正文）：{}", chapter_id, revised.error().display()));
    return {text, found};
  }
  // Tested ahead of the limit, so a blank answer that was also cut is logged as empty.
  if (utf8::is_blank(revised->text)) {
    log_warn(kLogTarget, fmt::format("章节 {} 回炉返回空内容，保留原正文", chapter_id));
    return {text, found};
  }
  // A revision stopped at the output limit is only the chapter's head: replacing the text with it loses the
  // rest of the chapter.
  if (revised->cut_at_limit) {
    log_warn(kLogTarget, fmt::format("章节 {} 回炉修订被截断（达到输出上限），保留原正文", chapter_id));
    return {text, found};
  }
  // The count is that of the check before the revision; the revised text is not checked again, so
  // it does not say how many conflicts remain.
  return {std::move(revised->text), found};
}

Result<std::string> revise_chapter(AppState& state, const ReviseRequest& request) {
  auto chapter = live_chapter(state, request.chapter_id);
  if (!chapter) return fail(chapter.error());
  if (utf8::is_blank(chapter->content)) return fail(AppError::invalid_input("本章还没有正文，无法修复"));
  if (request.conflicts.empty()) return fail(AppError::invalid_input("没有需要修复的问题"));
  // Resolved before the snapshot below, so a request refused for its input or its provider adds no
  // version. A model failure after that point leaves the version in place.
  auto config = resolve_request_chat(state, request.provider_id, request.model);
  if (!config) return fail(config.error());
  // The text before the revision stays reachable whatever happens next; a failed snapshot does not stop it.
  (void)insert_chapter_version(state.db, chapter->id, chapter->title, chapter->content, chapter->word_count,
                               kAiReviseSource);
  const std::string context = chapter_context(state, request.project_id, request.chapter_id);
  ChatParams params;
  params.temperature = kRevisionTemperature;
  params.max_tokens = kRevisionMaxTokens;
  // The messages are built from the chapter loaded above, the same title and content that went
  // into the snapshot. The caller's conflict list is used as given, with no new check.
  auto revised = chat_with_retry_answer(
      *config, build_revision_messages(context, chapter->title, chapter->content, request.conflicts), params,
      2);
  if (!revised) return fail(revised.error());
  // Unlike the automatic pass, which falls back to the old text, an unusable answer is an error
  // here, so the caller does not mistake the old text for a revision.
  if (utf8::is_blank(revised->text)) return fail(AppError::custom("修复返回空内容，请重试"));
  if (revised->cut_at_limit)
    return fail(AppError::custom("修订结果超出模型输出上限被截断，未返回不完整正文，请重试或分段修订"));
  return std::move(revised->text);
}

}  // namespace tz
