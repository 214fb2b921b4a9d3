/*
 * Turns a writing request into a prompt, streams the model's answer onto an interface event and
 * returns a status. The two entry points share the workspace cancel key, the provider lookup, the
 * work's content profile and its writing style. The chapter path streams through an attempt plan,
 * sends its own closing event and may add a revision pass; the workspace path leaves its events to
 * a single helper. In both, the cancel flag is registered first, then the provider is resolved,
 * then the messages are built, and only then does streaming start.
 */
#include "services/ai/chapter_stream.hpp"

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "database/version_store.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/context.hpp"
#include "services/ai/prompt_helpers.hpp"
#include "services/ai/stream_event.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/app_state.hpp"
#include "services/providers/chat_setup.hpp"
#include "services/providers/stream.hpp"
#include "services/providers/stream_attempts.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

// The opt and req calls hand back plain values, so a missing or mistyped field shows only in what
// finish returns. A field is named twice, in the key list and in its own call.
std::expected<ChapterGenRequest, std::string> read_chapter_gen_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ChapterGenRequest",
                       {"provider_id", "model", "project_id", "chapter_id", "instruction", "auto_revise"});
  ChapterGenRequest c;
  c.provider_id = r.opt<std::int64_t>("provider_id");
  c.model = r.opt<std::string>("model");
  c.project_id = r.req<std::int64_t>("project_id");
  c.chapter_id = r.req<std::int64_t>("chapter_id");
  c.instruction = r.opt<std::string>("instruction");
  c.auto_revise = r.opt<bool>("auto_revise");
  return r.finish(std::move(c));
}

// Only action and content are required. Without a project_id there is no work to draw on, and the
// request is written with the novel profile, no story context and no stored style.
std::expected<GenerateRequest, std::string> read_generate_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(
      v, "GenerateRequest",
      {"provider_id", "model", "action", "content", "instruction", "project_id", "chapter_id", "context"});
  GenerateRequest g;
  g.provider_id = r.opt<std::int64_t>("provider_id");
  g.model = r.opt<std::string>("model");
  g.action = r.req<std::string>("action");
  g.content = r.req<std::string>("content");
  g.instruction = r.opt<std::string>("instruction");
  g.project_id = r.opt<std::int64_t>("project_id");
  g.chapter_id = r.opt<std::int64_t>("chapter_id");
  g.context = r.opt<std::string>("context");
  return r.finish(std::move(g));
}

std::string work_content_type(AppState& state, std::int64_t project_id) {
  // The order of the two tests matters: the inner value may be looked at only after the read
  // itself has succeeded.
  auto work = load_project_fields(state.db, project_id);
  if (!work || !*work) return "novel";
  return (*work)->content_type;
}

std::vector<ChatMessage> chapter_generation_messages(AppState& state, const ContentProfile& profile,
                                                     std::int64_t project_id, std::int64_t chapter_id,
                                                     std::string_view title,
                                                     const std::optional<std::string>& instruction) {
  auto context = build_story_context(state, chapter_context_options(project_id, chapter_id));
  std::vector<ChatMessage> messages =
      profile.chapter_task_messages(context ? *context : std::string(), title, instruction);
  // The style comes last because it is added to a system message that must already be in the list.
  auto [style, sample] = load_project_style(state, project_id);
  append_style_to_system(messages, style, sample);
  return messages;
}

Status generate_chapter_stream(AppState& state, AppHandle& handle, const ChapterGenRequest& request) {
  // Registered before any other work, so the flag is in place by the time the cancel checks below
  // ask for it. The workspace action uses the same key, so a stop is not tied to one of the two.
  state.cancel_flags.register_cancel_flag(kWorkspaceCancelKey);
  auto config = resolve_request_chat(state, request.provider_id, request.model);
  if (!config) return fail(config.error());
  auto chapter = load_chapter(state.db, request.chapter_id);
  if (!chapter) return fail(chapter.error());
  std::string title;
  // A chapter that no longer exists is no error here: no version is stored, the title stays empty,
  // and the profile uses its wording for an untitled chapter.
  if (*chapter) {
    const Chapter& c = **chapter;
    title = c.title;
    // The text before generation stays reachable whatever the writer does with the new one.
    if (!utf8::is_blank(c.content))
      (void)insert_chapter_version(state.db, c.id, c.title, c.content, c.word_count, kAiChapterSource);
  }
  // Read once and used twice, for the profile and for the revision test further down, so both go
  // by the same type even if the work is changed during the stream.
  const std::string content_type = work_content_type(state, request.project_id);
  const std::vector<ChatMessage> messages =
      chapter_generation_messages(state, get_content_profile(content_type), request.project_id,
                                  request.chapter_id, title, request.instruction);

  const ChatParams params = chapter_chat_params();
  StreamAttemptPlan plan;
  plan.retry_warning = "整章交互式生成第 {} 次失败（{}），{}ms 后重试";
  // Pieces already sent on the event cannot be taken back, and a second attempt after them would
  // show its text behind the first one's.
  plan.retry_after_text = false;
  plan.on_piece = [&](std::string_view piece) {
    return emit_stream_delta(handle, &state, kEventChapterStream, piece);
  };
  plan.cancelled = [&] { return is_workspace_cancelled(&state); };
  auto result = stream_with_attempts(*config, messages, params, plan);
  if (!result) {
    emit_stream_event(handle, kEventChapterStream, stream_event_error(result.error()));
    return fail(result.error());
  }
  std::string text = std::move(result->text);
  // A text cut at the output limit is handed over as it is, marked: a revision of it would be cut again.
  if (result->cut) {
    StreamEvent done = stream_event_done(std::move(text));
    done.notice = kCutAtLimitText;
    emit_stream_event(handle, kEventChapterStream, done);
    return {};
  }
  // A stopped stream comes back as a result and not as an error, so it gets past the check above.
  // It skips the revision and closes with "done", carrying the text it holds. The second cancel
  // test catches a stop that came after the stream ended.
  if (request.auto_revise.value_or(true) && content_type == "novel" && !result->cancelled &&
      !is_workspace_cancelled(&state)) {
    emit_stream_event(handle, kEventChapterStream, StreamEvent{"revising", kRevisingText, std::nullopt});
    // A stop during the revision ends it at once (the request in flight too); the text before it is kept.
    text = auto_revise_chapter(*config, state, title, text, request.project_id, request.chapter_id, [&] {
             return is_workspace_cancelled(&state);
           }).first;
  }
  emit_stream_event(handle, kEventChapterStream, stream_event_done(std::move(text)));
  return {};
}

namespace {

// The caller's reference text, with the work's story context ahead of it when there is one.
std::optional<std::string> workspace_context(AppState& state, const GenerateRequest& request) {
  // Four outcomes: nothing, the caller's text alone, the story alone, or both. A story that cannot
  // be built counts as none, so it never fails the request.
  std::optional<std::string> user;
  if (request.context && !utf8::is_blank(*request.context)) user = std::string(utf8::trim(*request.context));
  if (!request.project_id) return user;
  auto story = build_story_context(state, chapter_context_options(*request.project_id, request.chapter_id));
  if (!story || utf8::is_blank(*story)) return user;
  if (!user) return std::move(*story);
  // The heading marks where the caller's additions begin; it is left out when only one of the two
  // is there.
  return *story + "\n\n【补充设定】\n" + *user;
}

}  // namespace

Status generate_workspace_stream(AppState& state, AppHandle& handle, const GenerateRequest& request) {
  state.cancel_flags.register_cancel_flag(kWorkspaceCancelKey);
  auto config = resolve_request_chat(state, request.provider_id, request.model);
  if (!config) return fail(config.error());
  const std::optional<std::string> context = workspace_context(state, request);
  const std::string content_type =
      request.project_id ? work_content_type(state, *request.project_id) : "novel";
  std::vector<ChatMessage> messages =
      get_content_profile(content_type)
          .writer_messages(request.action, request.content, context, request.instruction);
  if (request.project_id) {
    auto [style, sample] = load_project_style(state, *request.project_id);
    append_style_to_system(messages, style, sample);
  }
  ChatParams params;
  params.temperature = kWorkspaceTemperature;
  // The events are sent inside this call, so a failure is only passed on as the status here;
  // sending an error event as well would report it twice.
  auto text = stream_to_event(handle, kEventStream, *config, messages, params,
                              [&] { return is_workspace_cancelled(&state); });
  if (!text) return fail(text.error());
  return {};
}

}  // namespace tz
