// Keeping a chapter in line with its story bible: the consistency check, the editor's review, the revision
// of listed problems, and the automatic check-and-revise pass after a chapter has been generated.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/providers/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

struct ConflictItem {
  std::string setting;
  std::string category;
  std::string location;
  std::string issue;
  std::string suggestion;

  bool operator==(const ConflictItem&) const = default;
};

struct ReviewItem {
  std::string level;
  std::string location;
  std::string issue;
  std::string suggestion;

  bool operator==(const ReviewItem&) const = default;
};

struct ReviewRequest {
  std::optional<std::int64_t> provider_id;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
};

struct ReviseRequest {
  std::optional<std::int64_t> provider_id;
  std::optional<std::string> model;
  std::int64_t project_id = 0;
  std::int64_t chapter_id = 0;
  std::vector<ConflictItem> conflicts;
};

// Strict readers: every key optional but a present value must be a string, unknown keys skipped, a key twice
// refused; an item may also be an array of its fields in order.
std::expected<ConflictItem, std::string> read_conflict_item(const nlohmann::ordered_json& v);
std::expected<ReviewItem, std::string> read_review_item(const nlohmann::ordered_json& v);
std::expected<ReviewRequest, std::string> read_review_request(const nlohmann::ordered_json& v);
std::expected<ReviseRequest, std::string> read_revise_request(const nlohmann::ordered_json& v);
void to_json(nlohmann::ordered_json& j, const ConflictItem& c);
void to_json(nlohmann::ordered_json& j, const ReviewItem& r);

inline constexpr float kCheckTemperature = 0.2f;
inline constexpr float kReviewTemperature = 0.3f;
inline constexpr float kRevisionTemperature = 0.4f;
inline constexpr std::uint32_t kRevisionMaxTokens = 8192;
inline constexpr const char* kAiReviseSource = "ai_revise";

// The hard conflicts between the chapter and the story bible; writes nothing.
Result<std::vector<ConflictItem>> check_consistency(AppState& state, const ReviewRequest& request);
// The check itself with a resolved provider; the chapter text as stored.
// `stop` ends the check (a request in flight included) with Cancelled.
Result<std::vector<ConflictItem>> run_consistency_check(const ChatProviderConfig& config, AppState& state,
                                                        std::string_view text, std::int64_t project_id,
                                                        std::int64_t chapter_id, const StopCheck& stop = {});
// An editor's findings on the chapter; writes nothing.
Result<std::vector<ReviewItem>> review_chapter(AppState& state, const ReviewRequest& request);

// [system, user]: fix exactly the listed problems and answer the whole chapter.
std::vector<ChatMessage> build_revision_messages(std::string_view context, std::string_view title,
                                                 std::string_view content,
                                                 const std::vector<ConflictItem>& conflicts);

// Checks freshly generated text and has it revised once when conflicts are found. Never fails: any failure,
// an empty revision or one cut at the output limit keeps `text` (each logged). Answers the text to keep and
// the number of conflicts found. `stop` is looked at throughout, a request in flight included: once it
// answers true no further request is made and `text` is kept.
std::pair<std::string, std::size_t> auto_revise_chapter(const ChatProviderConfig& config, AppState& state,
                                                        std::string_view title, const std::string& text,
                                                        std::int64_t project_id, std::int64_t chapter_id,
                                                        const StopCheck& stop = {});

// The revision the writer asked for: a snapshot version of the current text, then the revised text as
// received. The chapter itself is never changed; a revision cut at the output limit is refused.
Result<std::string> revise_chapter(AppState& state, const ReviseRequest& request);

}  // namespace tz
