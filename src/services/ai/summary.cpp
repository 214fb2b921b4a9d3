/*
 * Asks the chat model for a short summary of one chapter and stores it with the chapter. Each
 * check returns early, so the store is written only after a non-blank answer, and the summary is
 * returned only once it has been stored.
 */
#include "services/ai/summary.hpp"

#include "database/chapter_store.hpp"
#include "services/ai/context.hpp"
#include "services/app_state.hpp"
#include "services/providers/chat_setup.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {
#include "services/ai/writing_texts.inc"
}

std::vector<ChatMessage> build_summary_messages(std::string_view title, std::string_view content) {
  std::string user(kSummaryUser);
  // The template must hold two {} marks: with one absent, find answers npos and replace throws
  // std::out_of_range.
  const auto first = user.find("{}");
  user.replace(first, 2, utf8::trim(title));
  const auto second = user.find("{}", first);
  user.replace(second, 2, excerpt_head_tail(content, kSummaryExcerptChars));
  return {system_message_from_str(kSummarySystem), user_message(std::move(user))};
}

Result<std::string> summarize_chapter(AppState& state, std::int64_t chapter_id,
                                      std::optional<std::int64_t> provider_id) {
  auto chapter = get_chapter_or_not_found(state.db, chapter_id);
  if (!chapter) return fail(chapter.error());
  if (utf8::is_blank(chapter->content)) return fail(AppError::invalid_input("本章还没有正文，无法生成摘要"));
  auto config = resolve_request_chat(state, provider_id);
  if (!config) return fail(config.error());
  ChatParams params;
  params.temperature = kSummaryTemperature;
  params.max_tokens = kSummaryMaxTokens;
  auto reply = chat_completion(*config, build_summary_messages(chapter->title, chapter->content), params);
  if (!reply) return fail(reply.error());
  // The trimmed view points into the reply, so it is copied into a string of its own. An answer of
  // mere line breaks becomes empty here and fails below, before the store is touched.
  const std::string summary(utf8::trim(*reply));
  if (summary.empty()) return fail(AppError::custom(kEmptySummaryText));
  auto stored = store_chapter_summary(state.db, chapter_id, summary);
  if (!stored) return fail(stored.error());
  return summary;
}

}  // namespace tz
