// Chapter summaries: the one- or two-sentence memory of each chapter that later chapters are written against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/providers/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr float kSummaryTemperature = 0.3f;
inline constexpr std::uint32_t kSummaryMaxTokens = 200;
inline constexpr std::size_t kSummaryExcerptChars = 4000;
// A blank answer is a failure, never a summary: storing it would erase the one the chapter had.
inline constexpr const char* kEmptySummaryText = "模型返回空摘要";

// [system, user] with the trimmed title and a head-and-tail excerpt of the content.
std::vector<ChatMessage> build_summary_messages(std::string_view title, std::string_view content);

// Asks for the chapter's summary, stores the trimmed answer and returns it. A blank answer fails with
// Custom "模型返回空摘要" and leaves the stored summary as it was.
Result<std::string> summarize_chapter(AppState& state, std::int64_t chapter_id,
                                      std::optional<std::int64_t> provider_id);

}  // namespace tz
