// AI writing tools: each fills the request record of the command of the same name and awaits the same
// service inside the request. Only the summary is stored; the rest are drafts the client stores itself.
#include <nlohmann/json.hpp>

#include "services/ai/bible_drafts.hpp"
#include "services/ai/content_profile.hpp"
#include "services/ai/outline_stream.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "services/ai/summary.hpp"
#include "services/ai/topic_ideas.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_import.hpp"
#include "services/mcp_host/arm_kit.hpp"

namespace tz::mcp {

namespace {

// review and consistency check: a chapter judged against its work's context.
std::expected<ReviewRequest, ToolFailure> review_request(ToolCall& c) {
  // Fails at the first bad argument or denied scope. Arguments are read before the scope checks,
  // so a missing chapterId is reported before any check of the work is made.
  ReviewRequest req;
  auto project_id = require_i64(c.args, "projectId");
  if (!project_id) return std::unexpected(project_id.error());
  auto chapter_id = require_i64(c.args, "chapterId");
  if (!chapter_id) return std::unexpected(chapter_id.error());
  req.project_id = *project_id;
  req.chapter_id = *chapter_id;
  req.provider_id = opt_i64(c.args, "providerId");
  // The work and the chapter are checked separately, because the client sends the two ids
  // independently. A returned value is a denial, and an empty one lets the call go on.
  if (auto d = c.check_project(req.project_id)) return std::unexpected(std::move(*d));
  if (auto d = c.check_chapter(req.chapter_id)) return std::unexpected(std::move(*d));
  return req;
}

// The optional work of a draft request.
std::optional<ToolFailure> check_optional_project(ToolCall& c,
                                                  const std::optional<std::int64_t>& project_id) {
  // Without a work there is no scope to check, and the empty answer reads as allowed in TZ_SCOPE.
  if (!project_id) return std::nullopt;
  return c.check_project(*project_id);
}

}  // namespace

// An arm reads its required arguments, fills a request record, checks the scope of the work or
// chapter it names, and only then calls the service, so a denied token causes no AI request. The
// reply helper turns a service error into a tool error. The lambdas capture nothing and reach the
// application through the ToolCall, so they can outlive this call.
void plug_ai_tools(ToolRegistry& r) {
  r.plug("ai_review_chapter", [](ToolCall& c) -> ToolResult {
    // The macro expands to several statements and declares both req_read and req, so it needs a
    // braced body and a name not yet used in the arm.
    TZ_TRY_ARG(req, review_request(c));
    return list_reply(review_chapter(c.state, req));
  });
  r.plug("ai_check_consistency", [](ToolCall& c) -> ToolResult {
    // Takes the same arguments and scope checks as ai_review_chapter; only the service differs.
    TZ_TRY_ARG(req, review_request(c));
    return list_reply(check_consistency(c.state, req));
  });
  r.plug("ai_summarize_chapter", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    const auto provider_id = opt_i64(c.args, "providerId");
    // Only the chapter id is given here, so the scope is decided from the chapter alone.
    TZ_SCOPE(c.check_chapter(chapter_id));
    // The service answers one value rather than a record, so it is wrapped under a key, as
    // {"summary": ...}.
    return value_reply(summarize_chapter(c.state, chapter_id, provider_id), "summary");
  });
  r.plug("ai_suggest_topics", [](ToolCall& c) -> ToolResult {
    // No argument is required, so an empty argument object still reaches the service. No work id
    // is read either, which is why this arm has no scope check.
    TopicRequest req;
    req.provider_id = opt_i64(c.args, "providerId");
    req.model = opt_str(c.args, "model");
    req.idea = opt_str(c.args, "idea");
    req.genre = opt_str(c.args, "genre");
    req.audience = opt_str(c.args, "audience");
    req.length = opt_str(c.args, "length");
    req.market = opt_str(c.args, "market");
    req.count = opt_count(c.args, "count");
    req.content_type = opt_str(c.args, "contentType");
    return list_reply(suggest_topics(c.state, req));
  });
  r.plug("ai_suggest_blurb", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    BlurbRequest req;
    req.project_id = project_id;
    req.provider_id = opt_i64(c.args, "providerId");
    // The work is required here, so it is checked directly and not through check_optional_project.
    TZ_SCOPE(c.check_project(project_id));
    return record_reply(suggest_blurb(c.state, req));
  });
  r.plug("ai_generate_storyboard", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    StoryboardGenRequest req;
    req.project_id = project_id;
    req.chapter_id = chapter_id;
    req.provider_id = opt_i64(c.args, "providerId");
    req.instruction = opt_str(c.args, "instruction");
    // Two checks can stand in one body because the macro keeps its denied_ variable inside its own
    // if. The first denial ends the arm.
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_chapter(chapter_id));
    // No window handle: the drafting progress belongs to the desktop's own storyboard page.
    return list_reply(generate_storyboard_stream(c.state, nullptr, req));
  });
  r.plug("ai_generate_character", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(name, require_str(c.args, "name"));
    CharacterGenRequest req;
    req.name = name;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.hint = opt_str(c.args, "hint");
    // A call without projectId passes this check and is drafted without a work; one with it must
    // be within the token's scope.
    TZ_SCOPE(check_optional_project(c, req.project_id));
    return record_reply(draft_character_card(c.state, req));
  });
  r.plug("ai_suggest_settings", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(premise, require_str(c.args, "premise"));
    SettingGenRequest req;
    req.premise = premise;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.genre = opt_str(c.args, "genre");
    // An optional list, handed on as read; this arm does not check its entries.
    req.kinds = opt_str_list(c.args, "kinds");
    TZ_SCOPE(check_optional_project(c, req.project_id));
    return record_reply(suggest_settings(c.state, req));
  });
  r.plug("ai_generate_worldbuilding", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(term, require_str(c.args, "term"));
    WorldGenRequest req;
    req.term = term;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.hint = opt_str(c.args, "hint");
    TZ_SCOPE(check_optional_project(c, req.project_id));
    return record_reply(draft_worldbuilding_entry(c.state, req));
  });
  r.plug("ai_generate_timeline_event", [](ToolCall& c) -> ToolResult {
    // Unlike the other drafts for a work's settings, this one requires nothing: label and hint may
    // both be absent.
    TimelineGenRequest req;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.label = opt_str(c.args, "label");
    req.hint = opt_str(c.args, "hint");
    TZ_SCOPE(check_optional_project(c, req.project_id));
    return record_reply(draft_timeline_event(c.state, req));
  });
  r.plug("ai_extract_settings", [](ToolCall& c) -> ToolResult {
    // The text to extract from comes in the call itself, so projectId stays optional here as well.
    TZ_TRY_ARG(text, require_str(c.args, "text"));
    ExtractRequest req;
    req.text = text;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.kinds = opt_str_list(c.args, "kinds");
    TZ_SCOPE(check_optional_project(c, req.project_id));
    return record_reply(extract_settings(c.state, req));
  });
  r.plug("ai_generate_character_prompt", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(name, require_str(c.args, "name"));
    CharacterPromptRequest req;
    req.name = name;
    req.provider_id = opt_i64(c.args, "providerId");
    req.project_id = opt_i64(c.args, "projectId");
    req.appearance = opt_str(c.args, "appearance");
    req.traits = opt_str_list(c.args, "traits");
    TZ_SCOPE(check_optional_project(c, req.project_id));
    // Replies with {"prompt": ...}, since the service answers a single value and not a record.
    return value_reply(generate_character_image_prompt(c.state, req), "prompt");
  });
  r.plug("ai_generate_outline", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(premise, require_str(c.args, "premise"));
    OutlineRequest req;
    req.premise = premise;
    req.provider_id = opt_i64(c.args, "providerId");
    req.model = opt_str(c.args, "model");
    req.project_id = opt_i64(c.args, "projectId");
    req.genre = opt_str(c.args, "genre");
    req.length = opt_str(c.args, "length");
    req.perspective = opt_str(c.args, "perspective");
    req.tone = opt_str(c.args, "tone");
    req.chapter_count = opt_count(c.args, "chapterCount");
    req.content_type = opt_str(c.args, "contentType");
    req.content_mode = opt_str(c.args, "contentMode");
    // The macro serves for more than arguments: without an application handle the arm ends here
    // with that error, before the scope check and the service. The storyboard arm passes nullptr
    // instead and so needs no handle.
    TZ_TRY_ARG(handle, mcp_app_handle());
    TZ_SCOPE(check_optional_project(c, req.project_id));
    // The desktop window shows the outline as it streams, whoever asked for it.
    return value_reply(generate_outline_stream(c.state, *handle, req), "outline");
  });
}

}  // namespace tz::mcp
