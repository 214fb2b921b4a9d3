// The story context: the block of plain text at the head of every writing request that knows its work —
// what the work is, what its story bible says, what happened in earlier chapters and what this chapter is
// meant to hold. Built fresh from the database for each request; nothing is cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

struct AppState;
namespace db {
class Database;
}

struct StoryContextOptions {
  std::optional<std::int64_t> chapter_id;
  std::int64_t project_id = 0;
  // Estimated tokens for the previous chapter's ending; 0 quotes no ending.
  std::uint64_t preceding_budget = 0;
  // Entries per story-bible section; 0 leaves the story bible out (and unread).
  std::uint64_t settings_budget = 0;
  bool include_preceding = false;
  bool include_outline = false;
};

// The preset of the chapter-level callers (writing, checking, reviewing, revising one chapter).
StoryContextOptions chapter_context_options(std::int64_t project_id, std::optional<std::int64_t> chapter_id);
// The work-level preset of the story-bible drafts: no chapters, `settings_budget` entries per section.
StoryContextOptions work_context_options(std::int64_t project_id, std::uint64_t settings_budget);

// Above this estimate a built context is logged as oversized (it is still returned whole).
inline constexpr std::uint64_t kContextSoftLimitTokens = 8000;
// The numbered list of earlier chapters is the one section that grows with the book. When the whole list
// does not fit, it keeps the chapters nearest the current one and names how many earlier ones were left
// out. Its room is what the other sections leave under the soft limit, at least the floor (a work with a
// short list is never cut) and at most the ceiling.
inline constexpr std::uint64_t kEarlierChaptersMinTokens = 1000;
inline constexpr std::uint64_t kEarlierChaptersMaxTokens = 3000;

// The context text; empty when the work does not exist. A failing store read ends the build with its error.
Result<std::string> build_story_context(db::Database& db, const StoryContextOptions& options);
Result<std::string> build_story_context(AppState& state, const StoryContextOptions& options);

// Whether a character counts as one whole token (CJK ideographs, kana, CJK and full-width punctuation).
bool is_cjk_char(char32_t c);
// 1 per CJK character, 0.25 per other character, rounded up.
std::uint64_t estimate_tokens(std::string_view text);
// The longest tail of `text` whose weights sum to at most `budget` (not marked).
std::string_view tail_within_tokens(std::string_view text, std::uint64_t budget);

// The text itself when it has at most `max_chars` characters, else its first two thirds and last third of
// `max_chars` joined by "\n……（中间略）……\n".
std::string excerpt_head_tail(std::string_view text, std::size_t max_chars);

// The sentence that limits a story-bible draft to the named categories, or an empty text.
std::string kinds_instruction(const std::optional<std::vector<std::string>>& kinds);

}  // namespace tz
