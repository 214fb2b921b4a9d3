/*
 * Builds prompts for the chat provider from decoded JSON requests and turns the model's answers
 * into typed drafts. The read functions decode a request; a generator then refuses blank required
 * input, resolves the provider's chat configuration, assembles the user message line by line and
 * pairs it with a system text from the included file. Except for the image prompt, which is plain
 * text, the answers go through request_json_answer together with the reader for the expected
 * object. Input checks come before the provider lookup, so a blank field is reported even when no
 * provider can be resolved.
 */
#include "services/ai/bible_drafts.hpp"

#include <nlohmann/json.hpp>

#include "services/ai/context.hpp"
#include "services/ai/json_answer.hpp"
#include "services/ai/prompt_helpers.hpp"
#include "services/bible/display_text.hpp"
#include "services/providers/chat_setup.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

#include "services/ai/writing_texts.inc"

using Json = nlohmann::ordered_json;

// Lower than the two values below: a low temperature makes sampling less varied, which suits
// pulling facts out of a given text, while drafting has to invent.
constexpr float kExtractTemperature = 0.4f;
constexpr float kDraftTemperature = 0.85f;
constexpr float kImagePromptTemperature = 0.7f;

// The work-level context (no chapters) when a work is named; empty when none is named or it cannot be built.
std::string work_context(AppState& state, const std::optional<std::int64_t>& project_id,
                         std::uint64_t budget) {
  // An empty string means "no context" to the callers, which test it with empty() and then leave
  // out the separator as well.
  if (!project_id) return {};
  auto context = build_story_context(state, work_context_options(*project_id, budget));
  // A failed build is dropped instead of returned: the request still goes out, only without the
  // work's background.
  if (!context) return {};
  // Trimming makes a context of nothing but white space count as none. The copy is needed because
  // the trimmed view points into the local context.
  return std::string(utf8::trim(*context));
}

// The prompt's template object: one seed of each list, its keys in field order, with the given values.
std::string draft_template(bool suggestion) {
  // Chooses the sample for a key: v("", "外貌") gives "外貌" for a suggestion and an empty string for
  // an extraction. Keys that do not go through v, such as role and category, show the same sample
  // in both.
  auto v = [&](const char* extraction, const char* suggested) { return suggestion ? suggested : extraction; };
  // The ordered JSON type keeps the keys as written here; the library's default type would sort
  // them by name, and the prompt would show them in another order.
  Json character = {{"name", ""},
                    {"role", "主角/反派/配角"},
                    {"one_liner", v("", "一句话定位")},
                    {"appearance", v("", "外貌")},
                    {"personality", v("", "性格")},
                    {"relations", v("", "人物关系")},
                    {"traits", suggestion ? Json::array({"标签1", "标签2"}) : Json::array()},
                    {"notes", ""}};
  Json world = {{"category", "地点/势力/设定"}, {"term", v("", "词条名")}, {"description", v("", "说明")}};
  Json timeline = {{"time_label", "时间点/阶段"}, {"event", "事件"}};
  // Json::array forces a list. With plain braces the library chooses between array and object
  // itself, and around a single value some compilers copy the value instead of wrapping it.
  Json t = {{"characters", Json::array({character})},
            {"worldbuilding", Json::array({world})},
            {"timeline", Json::array({timeline})}};
  // Compact, on one line; by default dump() leaves the Chinese samples as UTF-8 and does not
  // escape them.
  return t.dump();
}

// Wraps the display-text conversion in the signature ObjectReader::def accepts, so a model that
// answers with a number or a list where text was asked for does not cost the whole draft.
json::Read<std::string> lenient_text(const json::Value& v) {
  return value_to_display_text(v);
}

json::Read<std::vector<std::string>> lenient_list(const json::Value& v) {
  return read_seed_text_list(v);
}

// The system text goes first. The user text is taken by value and moved on, as it can hold a long
// excerpt.
std::vector<ChatMessage> messages_of(std::string_view system, std::string user) {
  return {system_message_from_str(system), user_message(std::move(user))};
}

}  // namespace

// The field reads hand back plain values, so an error can only surface through finish(); returning
// q directly would lose it. The key list given to the reader must be kept in step with the reads
// below it.
std::expected<ExtractRequest, std::string> read_extract_request(const Json& v) {
  json::ObjectReader r(v, "ExtractRequest", {"provider_id", "project_id", "text", "kinds"});
  ExtractRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.text = r.req<std::string>("text");
  q.kinds = r.opt<std::vector<std::string>>("kinds");
  return r.finish(std::move(q));
}

// Whether the premise is blank is judged later, by suggest_settings, which trims it first.
std::expected<SettingGenRequest, std::string> read_setting_gen_request(const Json& v) {
  json::ObjectReader r(v, "SettingGenRequest", {"provider_id", "project_id", "premise", "genre", "kinds"});
  SettingGenRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.premise = r.req<std::string>("premise");
  q.genre = r.opt<std::string>("genre");
  q.kinds = r.opt<std::vector<std::string>>("kinds");
  return r.finish(std::move(q));
}

std::expected<CharacterGenRequest, std::string> read_character_gen_request(const Json& v) {
  json::ObjectReader r(v, "CharacterGenRequest", {"provider_id", "project_id", "name", "hint"});
  CharacterGenRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.name = r.req<std::string>("name");
  q.hint = r.opt<std::string>("hint");
  return r.finish(std::move(q));
}

std::expected<WorldGenRequest, std::string> read_world_gen_request(const Json& v) {
  json::ObjectReader r(v, "WorldGenRequest", {"provider_id", "project_id", "term", "hint"});
  WorldGenRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.term = r.req<std::string>("term");
  q.hint = r.opt<std::string>("hint");
  return r.finish(std::move(q));
}

// Every field is optional here: a request with neither label nor hint is valid, and
// draft_timeline_event has a fixed text for it.
std::expected<TimelineGenRequest, std::string> read_timeline_gen_request(const Json& v) {
  json::ObjectReader r(v, "TimelineGenRequest", {"provider_id", "project_id", "label", "hint"});
  TimelineGenRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.label = r.opt<std::string>("label");
  q.hint = r.opt<std::string>("hint");
  return r.finish(std::move(q));
}

// Traits come from the caller here and use the default list reader; lenient_list is kept for what
// the model returns.
std::expected<CharacterPromptRequest, std::string> read_character_prompt_request(const Json& v) {
  json::ObjectReader r(v, "CharacterPromptRequest",
                       {"provider_id", "project_id", "name", "appearance", "traits"});
  CharacterPromptRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.opt<std::int64_t>("project_id");
  q.name = r.req<std::string>("name");
  q.appearance = r.opt<std::string>("appearance");
  q.traits = r.opt<std::vector<std::string>>("traits");
  return r.finish(std::move(q));
}

// Keys the model leaves out take the empty default, so a partial answer still gives a card. The
// name is not among the keys, since the caller already has it.
std::expected<CharacterDraft, std::string> read_character_draft(const Json& v) {
  json::ObjectReader r(v, "CharacterDraft",
                       {"role", "one_liner", "appearance", "personality", "relations", "traits", "notes"});
  CharacterDraft d;
  d.role = r.def<std::string>("role", {}, lenient_text);
  d.one_liner = r.def<std::string>("one_liner", {}, lenient_text);
  d.appearance = r.def<std::string>("appearance", {}, lenient_text);
  d.personality = r.def<std::string>("personality", {}, lenient_text);
  d.relations = r.def<std::string>("relations", {}, lenient_text);
  d.traits = r.def<std::vector<std::string>>("traits", {}, lenient_list);
  d.notes = r.def<std::string>("notes", {}, lenient_text);
  return r.finish(std::move(d));
}

// Found by the JSON library through argument-dependent lookup, so it must stay in the namespace of
// CharacterDraft. It writes the same seven keys read_character_draft reads; change both together.
void to_json(Json& j, const CharacterDraft& d) {
  j = {{"role", d.role},
       {"one_liner", d.one_liner},
       {"appearance", d.appearance},
       {"personality", d.personality},
       {"relations", d.relations},
       {"traits", d.traits},
       {"notes", d.notes}};
}

// The user message is built as work context, labelled excerpt, then the instruction on the wanted
// kinds.
Result<SettingDraft> extract_settings(AppState& state, const ExtractRequest& request) {
  if (utf8::is_blank(request.text)) return fail(AppError::invalid_input("没有可提取的正文"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user = work_context(state, request.project_id, 8);
  // Without context the message starts directly at the excerpt label, with no blank lines before
  // it.
  if (!user.empty()) user += "\n\n";
  user.append(kExcerptLabel);
  user += excerpt_head_tail(request.text, kExtractExcerptChars);
  user += kinds_instruction(request.kinds);
  // The template stands between the head and tail of the system text; false selects the extraction
  // samples, whose name and description fields are empty.
  const std::string system = std::string(kExtractHead) + draft_template(false) + std::string(kExtractTail);
  return request_json_answer<SettingDraft>(*config, messages_of(system, std::move(user)), "设定提取",
                                           JsonShape::Object, kExtractTemperature, read_setting_draft);
}

// Invents a setting set from a premise. The trimmed premise is a view into the request, which
// outlives the call.
Result<SettingDraft> suggest_settings(AppState& state, const SettingGenRequest& request) {
  const std::string_view premise = utf8::trim(request.premise);
  if (premise.empty()) return fail(AppError::invalid_input("请先提供一句话设定或大纲摘要"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user = fill_marks(kSuggestPremiseLine, {premise});
  // A genre that was not supplied adds no line at all, so the model never sees a label without a
  // value.
  if (auto genre = supplied_text(request.genre)) user += fill_marks(kSuggestGenreLine, {*genre});
  // The separator needs no check for an empty message here, unlike in extract_settings, because
  // the premise line always comes first.
  if (auto context = work_context(state, request.project_id, 6); !context.empty()) user += "\n\n" + context;
  user += kinds_instruction(request.kinds);
  const std::string system = std::string(kSuggestHead) + draft_template(true) + std::string(kSuggestTail);
  return request_json_answer<SettingDraft>(*config, messages_of(system, std::move(user)), "设定草稿",
                                           JsonShape::Object, kDraftTemperature, read_setting_draft);
}

// The returned card carries no name: the caller has to join it with the one it asked for. The
// trimmed name is used for both the check and the prompt.
Result<CharacterDraft> draft_character_card(AppState& state, const CharacterGenRequest& request) {
  const std::string_view name = utf8::trim(request.name);
  if (name.empty()) return fail(AppError::invalid_input("角色名不能为空"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user = fill_marks(kCardNameLine, {name});
  if (auto hint = supplied_text(request.hint)) user += fill_marks(kCardHintLine, {*hint});
  if (auto context = work_context(state, request.project_id, 8); !context.empty()) user += "\n\n" + context;
  return request_json_answer<CharacterDraft>(*config, messages_of(kCardPrompt, std::move(user)), "角色卡",
                                             JsonShape::Object, kDraftTemperature, read_character_draft);
}

// Follows the steps of draft_character_card, but the answer is read as a single WorldSeed, not as
// a list of them.
Result<WorldSeed> draft_worldbuilding_entry(AppState& state, const WorldGenRequest& request) {
  const std::string_view term = utf8::trim(request.term);
  if (term.empty()) return fail(AppError::invalid_input("词条名不能为空"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user = fill_marks(kWorldTermLine, {term});
  if (auto hint = supplied_text(request.hint)) user += fill_marks(kWorldHintLine, {*hint});
  if (auto context = work_context(state, request.project_id, 6); !context.empty()) user += "\n\n" + context;
  return request_json_answer<WorldSeed>(*config, messages_of(kWorldPrompt, std::move(user)), "世界观草稿",
                                        JsonShape::Object, kDraftTemperature, read_world_seed);
}

// Has no required field, so it never returns an invalid-input error of its own.
Result<TimelineSeed> draft_timeline_event(AppState& state, const TimelineGenRequest& request) {
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user;
  if (auto label = supplied_text(request.label)) user += fill_marks(kTimelineLabelLine, {*label});
  if (auto hint = supplied_text(request.hint)) user += fill_marks(kTimelineHintLine, {*hint});
  // Must run before the context is added: with a context already in the message it would no longer
  // be blank, and a request without label and hint would go out with no task in it.
  if (utf8::is_blank(user)) user = std::string(kTimelineFallback);
  if (auto context = work_context(state, request.project_id, 6); !context.empty()) user += "\n" + context;
  return request_json_answer<TimelineSeed>(*config, messages_of(kTimelinePrompt, std::move(user)),
                                           "时间线草稿", JsonShape::Object, kDraftTemperature,
                                           read_timeline_seed);
}

// Asks for prose, not JSON, so it calls chat_completion itself and applies no reader to the reply.
Result<std::string> generate_character_image_prompt(AppState& state, const CharacterPromptRequest& request) {
  const std::string_view name = utf8::trim(request.name);
  if (name.empty()) return fail(AppError::invalid_input("角色名不能为空"));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  std::string user = fill_marks(kCardNameLine, {name});
  if (auto appearance = supplied_text(request.appearance))
    user += fill_marks(kPromptAppearanceLine, {*appearance});
  if (request.traits) {
    std::string joined;
    for (const auto& t : *request.traits) {
      // Blank traits are passed over and the separator is added only once something stands before
      // it: " 勇敢 ", "" and "冷静" become "勇敢、冷静".
      const std::string_view trait = utf8::trim(t);
      if (trait.empty()) continue;
      if (!joined.empty()) joined += "、";
      joined.append(trait);
    }
    // A list holding only blank traits leaves joined empty and is treated like no list.
    if (!joined.empty()) user += fill_marks(kPromptTraitsLine, {joined});
  }
  ChatParams params;
  params.temperature = kImagePromptTemperature;
  auto reply = chat_completion(*config, messages_of(kImagePromptPrompt, std::move(user)), params);
  if (!reply) return fail(reply.error());
  return std::string(utf8::trim(*reply));
}

}  // namespace tz
