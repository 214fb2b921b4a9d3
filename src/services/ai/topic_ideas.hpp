// Ideas for new works and the title, genre and blurb of an existing one, asked of the chat model through the
// content profile of the kind of work. Nothing is stored: the topic page shows the ideas and the library page
// fills the work's fields from the blurb only when the writer takes it.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/content_profile.hpp"
#include "services/providers/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;
struct Chapter;

struct TopicSuggestion {
  std::string title;
  std::string genre;
  std::string audience;
  std::string logline;
  std::string selling_point;
  std::string cheat;
  std::string edge;
  bool recommended = false;
  std::vector<std::string> key_points;
  std::string hook;
  std::string duration;
};

struct BlurbRequest {
  std::optional<std::int64_t> provider_id;
  std::int64_t project_id = 0;
};

struct BlurbDraft {
  std::string title;
  std::string genre;
  std::string summary;
};

inline constexpr float kTopicTemperature = 0.9f;
inline constexpr float kBlurbTemperature = 0.7f;
inline constexpr const char* kNoWorkTextMessage = "作品还没有正文，无法生成简介";

// Strict on types, lenient on presence: a missing key takes its default, but a text that is not a JSON
// string, a `recommended` that is not a boolean or `key_points` that is not an array of strings makes the
// idea (and so the whole answer) unreadable, which sends the answer to the repair round.
std::expected<TopicSuggestion, std::string> read_topic_suggestion(const nlohmann::ordered_json& v);
// The eleven keys in field order.
void to_json(nlohmann::ordered_json& j, const TopicSuggestion& s);

std::expected<BlurbRequest, std::string> read_blurb_request(const nlohmann::ordered_json& v);
// Any value of the three keys becomes display text (a summary written as an array of sentences is joined).
std::expected<BlurbDraft, std::string> read_blurb_draft(const nlohmann::ordered_json& v);
void to_json(nlohmann::ordered_json& j, const BlurbDraft& d);

// The work's text as the blurb sees it: each chapter trimmed, blank ones left out, the rest joined by one
// blank line in the given order.
std::string blurb_work_text(const std::vector<Chapter>& chapters);

// The ideas as the model wrote them, in its order and number (not checked against the count asked for).
Result<std::vector<TopicSuggestion>> suggest_topics(AppState& state, const TopicRequest& request);
// A work without any text is refused before a provider is resolved.
Result<BlurbDraft> suggest_blurb(AppState& state, const BlurbRequest& request);

}  // namespace tz
