// The streamed writing of the workspace: a whole chapter written from its outline and story context, and the
// desk's actions (continue, polish, expand, unblock, or a free request) on a piece of text. Both show the
// text on their event while it arrives, stop when the workspace cancel key is set, and store no text: the
// writer keeps what they want through the ordinary saves.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

class AppHandle;
class ContentProfile;
struct AppState;
struct ChatMessage;

struct ChapterGenRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> model;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::optional<std::string> instruction;
  // Absent or null counts as on; only false turns the revision pass off.
  std::optional<bool> auto_revise;
};

struct GenerateRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> model;
  std::string action;
  std::string content;
  std::optional<std::string> instruction;
  std::optional<std::int64_t> project_id;
  std::optional<std::int64_t> chapter_id;
  std::optional<std::string> context;
};

// Strict readers (object or array form, unknown keys ignored, a known key twice refused).
std::expected<ChapterGenRequest, std::string> read_chapter_gen_request(const nlohmann::ordered_json& v);
std::expected<GenerateRequest, std::string> read_generate_request(const nlohmann::ordered_json& v);

inline constexpr const char* kAiChapterSource = "ai_chapter";
inline constexpr const char* kRevisingText = "正文已生成，正在自动校对回炉（一致性检查 + 修订）…";
inline constexpr float kWorkspaceTemperature = 0.8f;

// The content type of a live work as stored; "novel" for a missing work or a failed read.
std::string work_content_type(AppState& state, std::int64_t project_id);

// The messages of a whole-chapter request: the profile's chapter task over the chapter-preset story context
// (empty when it cannot be built), then the work's writing style.
std::vector<ChatMessage> chapter_generation_messages(AppState& state, const ContentProfile& profile,
                                                     std::int64_t project_id, std::int64_t chapter_id,
                                                     std::string_view title,
                                                     const std::optional<std::string>& instruction);

// Writes the chapter on "ai://chapter-stream": deltas, then "error", or an optional "revising" and "done"
// with the final text. The chapter's current text is first kept as an "ai_chapter" version; the chapter row
// itself is never written. A provider that cannot be resolved or a chapter that cannot be read fails before
// any event.
Status generate_chapter_stream(AppState& state, AppHandle& handle, const ChapterGenRequest& request);

// One workspace action on "ai://stream": deltas, then "done" with the whole answer or "error". One attempt,
// outside the circuit breaker.
Status generate_workspace_stream(AppState& state, AppHandle& handle, const GenerateRequest& request);

}  // namespace tz
