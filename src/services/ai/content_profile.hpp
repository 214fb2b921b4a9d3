// Content profiles: the prompt set of one kind of work. A work's content_type picks the profile, and the
// writing services ask it for their two chat messages (system, then user) instead of holding prompt text of
// their own, so a picture book, an explainer video or a course is written as what it is.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"

namespace tz {

struct Project;
namespace db {
class Database;
}

// Whether works of a kind are filled from stock footage instead of generated pictures.
enum class MaterialKind { none = 0, product = 1, explainer = 2 };

struct TopicRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> model;
  std::optional<std::string> idea;
  std::optional<std::string> genre;
  std::optional<std::string> audience;
  std::optional<std::string> length;
  std::optional<std::string> market;
  std::optional<std::uint32_t> count;
  std::optional<std::string> content_type;
};

struct OutlineRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> model;
  std::optional<std::int64_t> project_id;
  std::string premise;
  std::optional<std::string> genre;
  std::optional<std::string> length;
  std::optional<std::string> perspective;
  std::optional<std::string> tone;
  std::optional<std::uint32_t> chapter_count;
  std::optional<std::string> content_type;
  std::optional<std::string> content_mode;
};

struct StoryboardGenRequest {
  std::optional<std::int64_t> provider_id;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::optional<std::string> instruction;
};

// The strict readers of the requests (object or array form, unknown keys ignored, a known key twice
// refused); the error is the reader's detail text.
std::expected<TopicRequest, std::string> read_topic_request(const nlohmann::ordered_json& v);
std::expected<OutlineRequest, std::string> read_outline_request(const nlohmann::ordered_json& v);
std::expected<StoryboardGenRequest, std::string> read_storyboard_gen_request(const nlohmann::ordered_json& v);

// Every builder answers exactly two messages: the system message, then the user message. Optional values
// count only when not blank and go in trimmed.
class ContentProfile {
 public:
  virtual ~ContentProfile() = default;

  // The content-type word of the profile.
  virtual std::string_view name() const = 0;
  virtual std::vector<ChatMessage> topic_messages(const TopicRequest& request) const = 0;
  virtual std::vector<ChatMessage> outline_messages(const OutlineRequest& request) const = 0;
  // The workspace actions; `text` goes in exactly as given.
  virtual std::vector<ChatMessage> writer_messages(std::string_view action, std::string_view text,
                                                   const std::optional<std::string>& context,
                                                   const std::optional<std::string>& instruction) const = 0;
  virtual std::vector<ChatMessage> chapter_task_messages(
      std::string_view context, std::string_view title,
      const std::optional<std::string>& instruction) const = 0;
  // `text` is the work's whole text; the profile takes its own excerpt of it.
  virtual std::vector<ChatMessage> blurb_messages(const Project& work, std::string_view text) const = 0;
  // Reads the work's art style (and, for the novel, the story context) through `db`; a failed read only
  // leaves that part out.
  virtual std::vector<ChatMessage> storyboard_messages(db::Database& db, const StoryboardGenRequest& request,
                                                       std::string_view chapter_text) const = 0;
  virtual MaterialKind material_kind() const = 0;
};

// The profile whose word equals `content_type` exactly ("kids", "science_video", "product", "course");
// anything else, the empty text included, gives the novel profile.
const ContentProfile& get_content_profile(std::string_view content_type);

// Topic count asked of the model: 4 when absent, then clamped to 1..8.
std::uint32_t topic_count(const std::optional<std::uint32_t>& count);

}  // namespace tz
