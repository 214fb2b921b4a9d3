/*
 * Asks the chat model for ideas for new works, or for the title, genre and blurb of an existing
 * one, and reads the JSON answers into structs. Both requests take their messages from the content
 * profile of the kind of work and pass a reader function to request_json_answer, which decides
 * whether an answer is usable. The blurb path first gathers the work's chapters into one text,
 * measured and then filled in two passes over the database.
 */
#include "services/ai/topic_ideas.hpp"

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/ai/json_answer.hpp"
#include "services/app_state.hpp"
#include "services/bible/display_text.hpp"
#include "services/providers/chat_setup.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using Json = nlohmann::ordered_json;

// Handed to def for the three blurb keys in place of its default string reading, which is what
// lets a number or a list become text there.
json::Read<std::string> display_text(const json::Value& v) {
  return value_to_display_text(v);
}

}  // namespace

// The fields are filled one by one, but the caller gets them only through finish, whose result
// says whether the object was readable; returning s directly would bypass that.
std::expected<TopicSuggestion, std::string> read_topic_suggestion(const Json& v) {
  json::ObjectReader r(v, "TopicSuggestion",
                       {"title", "genre", "audience", "logline", "selling_point", "cheat", "edge",
                        "recommended", "key_points", "hook", "duration"});
  TopicSuggestion s;
  s.title = r.def<std::string>("title");
  s.genre = r.def<std::string>("genre");
  s.audience = r.def<std::string>("audience");
  s.logline = r.def<std::string>("logline");
  s.selling_point = r.def<std::string>("selling_point");
  s.cheat = r.def<std::string>("cheat");
  s.edge = r.def<std::string>("edge");
  s.recommended = r.def<bool>("recommended", false);
  s.key_points = r.def<std::vector<std::string>>("key_points");
  s.hook = r.def<std::string>("hook");
  s.duration = r.def<std::string>("duration");
  return r.finish(std::move(s));
}

void to_json(Json& j, const TopicSuggestion& s) {
  j = Json::object();
  j["title"] = s.title;
  j["genre"] = s.genre;
  j["audience"] = s.audience;
  j["logline"] = s.logline;
  j["selling_point"] = s.selling_point;
  j["cheat"] = s.cheat;
  j["edge"] = s.edge;
  j["recommended"] = s.recommended;
  j["key_points"] = s.key_points;
  j["hook"] = s.hook;
  j["duration"] = s.duration;
}

// Only the work is required; a request without provider_id leaves the optional empty, and that is
// passed on when the provider is resolved.
std::expected<BlurbRequest, std::string> read_blurb_request(const Json& v) {
  json::ObjectReader r(v, "BlurbRequest", {"provider_id", "project_id"});
  BlurbRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  q.project_id = r.req<std::int64_t>("project_id");
  return r.finish(std::move(q));
}

std::expected<BlurbDraft, std::string> read_blurb_draft(const Json& v) {
  json::ObjectReader r(v, "BlurbDraft", {"title", "genre", "summary"});
  BlurbDraft d;
  d.title = r.def<std::string>("title", {}, display_text);
  d.genre = r.def<std::string>("genre", {}, display_text);
  d.summary = r.def<std::string>("summary", {}, display_text);
  return r.finish(std::move(d));
}

void to_json(Json& j, const BlurbDraft& d) {
  j = Json::object();
  j["title"] = d.title;
  j["genre"] = d.genre;
  j["summary"] = d.summary;
}

namespace {

// Adds one chapter to the work text: trimmed, left out when blank, one blank line after the one before.
void append_chapter_text(std::string& text, std::string_view content) {
  const std::string_view t = utf8::trim(content);
  if (t.empty()) return;
  // The separator depends on the text so far, not on the chapter's position, so a blank first
  // chapter leaves no leading gap: "A", " ", "B" give "A", one blank line, "B".
  if (!text.empty()) text += "\n\n";
  text += t;
}

// The work text read row by row, sized first: a long work is held once, not once as chapters and again
// joined.
Result<std::string> load_blurb_work_text(db::Database& db, std::int64_t project_id) {
  std::size_t size = 0;
  auto measured = for_each_chapter_text(db, project_id, [&](std::string_view content) {
    // Must skip the same chapters as append_chapter_text. The 2 is the separator, counted for the
    // first chapter too, so the size is slightly high: "A" and "B" measure 6 bytes and fill 4.
    if (const std::string_view t = utf8::trim(content); !t.empty()) size += t.size() + 2;
  });
  if (!measured) return fail(measured.error());
  std::string text;
  text.reserve(size);
  // The size is only a reservation: should the chapters differ between the two passes, the text
  // still comes out whole and at worst reallocates.
  auto read = for_each_chapter_text(db, project_id,
                                    [&](std::string_view content) { append_chapter_text(text, content); });
  if (!read) return fail(read.error());
  return text;
}

}  // namespace

std::string blurb_work_text(const std::vector<Chapter>& chapters) {
  std::size_t size = 0;
  // Untrimmed lengths are enough here: trimming only shortens, so the sum is an upper bound and
  // the appends below never reallocate.
  for (const auto& c : chapters) size += c.content.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& c : chapters) append_chapter_text(text, c.content);
  return text;
}

Result<std::vector<TopicSuggestion>> suggest_topics(AppState& state, const TopicRequest& request) {
  auto config = resolve_request_chat(state, request.provider_id, request.model);
  if (!config) return fail(config.error());
  // A request that names no content type is treated as a novel.
  const ContentProfile& profile = get_content_profile(request.content_type.value_or("novel"));
  // list_of applies the single-idea reader to each element of the array, so the whole list is
  // typed by the same rules as one idea.
  return request_json_answer<std::vector<TopicSuggestion>>(
      *config, profile.topic_messages(request), "选题", JsonShape::Array, kTopicTemperature,
      json::list_of<TopicSuggestion>(read_topic_suggestion));
}

Result<BlurbDraft> suggest_blurb(AppState& state, const BlurbRequest& request) {
  auto work = load_project(state.db, request.project_id);
  if (!work) return fail(work.error());
  if (!*work) return fail(work_not_found(request.project_id));
  auto loaded = load_blurb_work_text(state.db, request.project_id);
  if (!loaded) return fail(loaded.error());
  // Moved out rather than copied, so that releasing this string further down really frees the
  // work's text.
  std::string text = std::move(*loaded);
  // Blank chapters add nothing, so an empty text covers both a work without chapters and one whose
  // chapters are all blank.
  if (text.empty()) return fail(AppError::invalid_input(kNoWorkTextMessage));
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  const ContentProfile& profile = get_content_profile((*work)->content_type);
  // The messages have to be built before the text is released below.
  auto messages = profile.blurb_messages(**work, text);
  // A long work's text is not held for the length of the provider call.
  text.clear();
  // clear alone keeps the buffer; shrink_to_fit asks the string to give it back.
  text.shrink_to_fit();
  return request_json_answer<BlurbDraft>(*config, messages, "作品信息", JsonShape::Object, kBlurbTemperature,
                                         read_blurb_draft);
}

}  // namespace tz
