// A work's story bible as stored, read in one go by those that take all three sections: the writing context,
// the novel export and the work package.
#pragma once

#include <cstdint>
#include <vector>

#include "database/character_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "shared/error.hpp"

namespace tz {

struct StoryBible {
  std::vector<Character> characters;
  std::vector<Worldbuilding> worldbuilding;
  std::vector<Timeline> timeline;
};

// Each section in its stored order; the first failed read fails the whole.
Result<StoryBible> load_story_bible(db::Database& db, std::int64_t project_id);

}  // namespace tz
