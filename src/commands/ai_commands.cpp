// AI writing commands: each body reads its request and calls the one service the MCP tools share.
#include "commands/command_context.hpp"
#include "commands/plug.hpp"
#include "services/ai/bible_drafts.hpp"
#include "services/ai/book_jobs.hpp"
#include "services/ai/chapter_stream.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/outline_stream.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "services/ai/summary.hpp"
#include "services/ai/topic_ideas.hpp"
#include "services/ai/voice_casting.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/app_state.hpp"
#include "services/providers/voice_catalog.hpp"
#include "shared/json_optional.hpp"

namespace tz::cmd {

// Fills the registry with handlers and, for two long jobs, with directly assigned callbacks. The
// handlers capture nothing, so whatever they need comes from the CommandContext of the current
// call. The command strings and argument keys such as "request" are what callers send, so renaming
// one here breaks them. Handlers that use TZ_ARG name CommandResult as their return type; those
// with a single return leave it to be deduced.
void plug_ai_commands(CommandRegistry& r) {
  r.plug("ai_generate_chapter", [](CommandContext& c) -> CommandResult {
    // The record is read and bound to `request` before the service call, which therefore works on
    // a typed value and not on raw JSON.
    TZ_ARG(request, c.record<ChapterGenRequest>("request", read_chapter_gen_request));
    return reply(generate_chapter_stream(c.state(), c.handle(), request));
  });
  r.plug("ai_generate", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<GenerateRequest>("request", read_generate_request));
    return reply(generate_workspace_stream(c.state(), c.handle(), request));
  });
  // Assigned to a registry field and not plugged under a name, so it is started by code holding
  // the registry and not by command name. It takes its handle and state as arguments because there
  // is no CommandContext here. The shared_ptr parameter keeps the AppState alive for as long as
  // the job runs. Both pointers are dereferenced unchecked, so neither may be null. Note the
  // order: the handle comes first here, the state first in the service call.
  r.book_job = [](AppHandlePtr handle, std::shared_ptr<AppState> state, std::int64_t project_id,
                  bool skip_failed, bool auto_revise) {
    run_book_generation(*state, *handle, project_id, skip_failed, auto_revise);
  };
  // Follows the same ownership and non-null rules as book_job, but has no options beyond the
  // project.
  r.summary_job = [](AppHandlePtr handle, std::shared_ptr<AppState> state, std::int64_t project_id) {
    run_summary_fill(*state, *handle, project_id);
  };

  r.plug("ai_generate_outline", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<OutlineRequest>("request", read_outline_request));
    return reply(generate_outline_stream(c.state(), c.handle(), request));
  });

  r.plug("ai_generate_storyboard", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<StoryboardGenRequest>("request", read_storyboard_gen_request));
    // This service takes the handle as a pointer, unlike the chapter, workspace and outline
    // streams, which take a reference.
    return reply(generate_storyboard_stream(c.state(), &c.handle(), request));
  });
  // From here on the services get no handle, only the state and their input, so their outcome
  // travels in the reply alone.
  r.plug("ai_suggest_topics", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<TopicRequest>("request", read_topic_request));
    return reply(suggest_topics(c.state(), request));
  });
  r.plug("ai_suggest_blurb", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<BlurbRequest>("request", read_blurb_request));
    return reply(suggest_blurb(c.state(), request));
  });

  // Shares ReviewRequest and its reader with ai_review_chapter, so a change to read_review_request
  // alters what both commands accept.
  r.plug("ai_check_consistency", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<ReviewRequest>("request", read_review_request));
    return reply(check_consistency(c.state(), request));
  });
  r.plug("ai_review_chapter", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<ReviewRequest>("request", read_review_request));
    return reply(review_chapter(c.state(), request));
  });
  r.plug("ai_revise_chapter", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<ReviseRequest>("request", read_revise_request));
    return reply(revise_chapter(c.state(), request));
  });
  // Takes loose arguments instead of a "request" record. `providerId` may be left out; the empty
  // optional is handed on as it is, and no default is chosen here.
  r.plug("ai_summarize_chapter", [](CommandContext& c) {
    return reply(summarize_chapter(c.state(), c.i64("chapterId"), c.opt_i64("providerId")));
  });

  // Needs only the database, not the whole application state.
  r.plug("list_tts_voices", [](CommandContext& c) { return reply(tts_voice_catalog(c.db())); });
  r.plug("ai_recommend_voice_for_draft", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<VoiceDraftRequest>("request", read_voice_draft_request));
    auto voice = recommend_voice_for_draft(c.state(), request);
    // Unwrapped by hand because the success value needs json::or_null before it can be returned.
    // The error is moved into a CommandFailure, so a failed call stays distinct from a successful
    // one that has no voice to offer.
    if (!voice) return std::unexpected(CommandFailure(std::move(voice.error())));
    return json::or_null(*voice);
  });
  // Identifies a stored character by id, where the draft variant above gets its details in the
  // request itself.
  r.plug("recommend_character_voice", [](CommandContext& c) {
    return reply(recommend_voice_for_character(c.state(), c.i64("characterId")));
  });

  r.plug("ai_extract_settings", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<ExtractRequest>("request", read_extract_request));
    return reply(extract_settings(c.state(), request));
  });
  // Like the drafting commands below, this hands the service's result straight back to the caller;
  // nothing in the handler stores it.
  r.plug("ai_suggest_settings", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<SettingGenRequest>("request", read_setting_gen_request));
    return reply(suggest_settings(c.state(), request));
  });
  r.plug("ai_generate_character", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<CharacterGenRequest>("request", read_character_gen_request));
    return reply(draft_character_card(c.state(), request));
  });
  r.plug("ai_generate_worldbuilding", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<WorldGenRequest>("request", read_world_gen_request));
    return reply(draft_worldbuilding_entry(c.state(), request));
  });
  r.plug("ai_generate_timeline_event", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<TimelineGenRequest>("request", read_timeline_gen_request));
    return reply(draft_timeline_event(c.state(), request));
  });
  r.plug("ai_generate_character_prompt", [](CommandContext& c) -> CommandResult {
    TZ_ARG(request, c.record<CharacterPromptRequest>("request", read_character_prompt_request));
    return reply(generate_character_image_prompt(c.state(), request));
  });
}

}  // namespace tz::cmd
