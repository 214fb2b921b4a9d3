/*
 * Turns one chapter into storyboard shots through a streamed chat request, a strict read of the
 * answer and at most one repair request. While the answer arrives, the delta handler feeds each
 * piece to a counter in a progress record local to the call, and an event goes out when the count
 * moves. That running count comes from key text alone, whereas the closing event carries the
 * number of drafts actually read. The stop flag is registered before the stream starts, because
 * the stream and the checks after each request all read that same flag.
 */
#include "services/ai/storyboard_draft.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/ai/json_answer.hpp"
#include "services/app_state.hpp"
#include "services/providers/chat_setup.hpp"
#include "shared/app_handle.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai";

// The payload is built and sent inside the try, so no exception escapes into the stream's delta
// handler or costs the caller finished drafts.
void send_progress(AppHandle& handle, std::int64_t chapter_id, std::size_t shots, bool done) {
  try {
    handle.emit(kEventStoryboardProgress,
                nlohmann::ordered_json(StoryboardProgressEvent{chapter_id, shots, done}).dump());
  } catch (...) {
    // The page may be gone; the drafts still reach the caller.
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const StoryboardProgressEvent& e) {
  j = nlohmann::ordered_json::object();
  j["chapterId"] = e.chapter_id;
  j["shots"] = e.shots;
  j["done"] = e.done;
}

// Joins the kept tail with the new piece and searches the result. With pieces "image_ and prompt"
// (quotation marks included), the first call finds nothing and keeps all 7 bytes; the second joins
// 14 bytes, matches at 0 and keeps nothing.
std::size_t ImagePromptCounter::feed(std::string_view piece) {
  std::string joined;
  joined.reserve(carry_.size() + piece.size());
  joined += carry_;
  joined += piece;
  std::size_t next = 0;  // where a new match may begin
  for (std::size_t at = joined.find(kKey); at != std::string::npos; at = joined.find(kKey, next)) {
    ++count_;
    // Resuming after the whole match keeps its closing quotation mark from opening another one.
    next = at + kKey.size();
  }
  // Only the last key-length-minus-one bytes can begin a key that the next piece completes.
  const std::size_t tail = joined.size() >= kKey.size() ? joined.size() - (kKey.size() - 1) : 0;
  // The larger offset wins, so bytes of a counted key are never kept. With 20 joined bytes and a
  // match ending at 14, tail is 7 but only the last 6 bytes are carried.
  carry_.assign(joined, std::max(next, tail));
  return count_;
}

std::size_t count_image_prompt_keys(std::string_view text) {
  ImagePromptCounter counter;
  return counter.feed(text);
}

StreamControl emit_storyboard_progress(StoryboardProgress& progress, std::string_view piece) {
  if (!progress.handle) return StreamControl::Continue;
  const std::size_t count = progress.counter.feed(piece);
  // Many pieces complete no key and send nothing; a piece that completes two keys sends one event
  // with the new total.
  if (count != progress.last_sent) {
    progress.last_sent = count;
    send_progress(*progress.handle, progress.chapter_id, count, false);
  }
  return StreamControl::Continue;
}

std::expected<std::vector<ShotDraft>, std::string> read_storyboard_answer(std::string_view answer) {
  return json::read_text<std::vector<ShotDraft>>(extract_json_block(answer, JsonShape::Array),
                                                 read_shot_drafts);
}

std::string storyboard_draft_cancel_key(std::int64_t chapter_id) {
  return fmt::format("ai:storyboard:{}", chapter_id);
}

Result<std::vector<ShotDraft>> generate_storyboard_stream(AppState& state, AppHandle* handle,
                                                          const StoryboardGenRequest& request) {
  auto chapter = get_chapter_or_not_found(state.db, request.chapter_id);
  if (!chapter) return fail(chapter.error());
  if (utf8::is_blank(chapter->content)) return fail(AppError::invalid_input(kNoChapterTextMessage));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  auto work = load_project(state.db, request.project_id);
  if (!work) return fail(work.error());
  // Two layers: the outer result fails when loading fails, the inner optional is empty when there
  // is no such work.
  if (!*work) return fail(work_not_found(request.project_id));

  const ContentProfile& profile = get_content_profile((*work)->content_type);
  std::vector<ChatMessage> messages = profile.storyboard_messages(state.db, request, chapter->content);

  StoryboardProgress progress;
  progress.handle = handle;
  progress.chapter_id = request.chapter_id;
  ChatParams params;
  params.temperature = kStoryboardTemperature;
  // A fresh flag: a stop asked of an earlier draft of the chapter must not end this one.
  const CancelFlag stop_flag =
      state.cancel_flags.register_cancel_flag(storyboard_draft_cancel_key(request.chapter_id));
  const StopCheck stop = [stop_flag] { return stop_flag->load(); };
  auto streamed = stream_chat_reply(
      *config, messages, params,
      [&](std::string_view piece) { return emit_storyboard_progress(progress, piece); }, stop);
  if (!streamed) return fail(streamed.error());
  // A stopped stream can still succeed with the text so far, so the flag is tested before reading;
  // otherwise a cut array would set off the repair request.
  if (stop_flag->load()) return fail(AppError::cancelled());

  auto drafts = read_storyboard_answer(streamed->text);
  if (!drafts) {
    log_warn(kLogTarget, "分镜流式 JSON 解析失败，发起一次修复重试");
    // The unreadable answer joins the conversation as the assistant's turn, since the repair
    // request refers to the output above it. The text is moved and must not be read from the
    // stream result afterwards.
    messages.push_back(assistant_message(std::move(streamed->text)));
    messages.push_back(user_message(kStoryboardRepairRequest));
    ChatParams repair_params;
    repair_params.temperature = kStoryboardRepairTemperature;
    auto repaired = chat_completion(*config, messages, repair_params);
    // The repair request is given no stop check, so a stop asked meanwhile takes effect here.
    // Testing the flag before the reply makes a stop win over a failed request.
    if (stop_flag->load()) return fail(AppError::cancelled());
    if (!repaired) return fail(repaired.error());
    drafts = read_storyboard_answer(*repaired);
    if (!drafts) return fail(AppError::custom(fmt::format("分镜解析失败（已修复重试）: {}", drafts.error())));
  }

  for (auto& d : *drafts)
    if (utf8::is_blank(d.negative_prompt)) d.negative_prompt = kDefaultNegativePrompt;
  if (handle) send_progress(*handle, request.chapter_id, drafts->size(), true);
  return std::move(*drafts);
}

}  // namespace tz
