// Saving AI-drafted shots as real shots of a chapter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "services/ai/shot_draft.hpp"
#include "shared/error.hpp"

namespace tz {

namespace db {
class Database;
}

// A draft's visual kind and image prompt as stored: both trimmed; without a kind, a leading tag in
// full-width brackets ("【远景】 城市夜景") gives the kind and the rest the prompt. An empty tag leaves the
// prompt whole.
std::pair<std::string, std::string> split_visual_kind_tag(std::string_view visual_kind,
                                                          std::string_view image_prompt);

// With `replace` the chapter's live shots are soft-deleted first; then each draft is appended to the end of
// the chapter in list order, all in one transaction. Answers how many were inserted. A failing insert ends
// the save and undoes it whole: the chapter keeps the shots it had.
Result<std::uint64_t> save_shots_from_draft(db::Database& db, std::int64_t project_id,
                                            std::int64_t chapter_id, std::span<const ShotDraft> drafts,
                                            bool replace);

}  // namespace tz
