/*
 * Reads a work's characters, world-building and timeline one after another and moves them into one
 * StoryBible, returning the first error without starting the later reads.
 */
#include "services/bible/story_bible.hpp"

namespace tz {

Result<StoryBible> load_story_bible(db::Database& db, std::int64_t project_id) {
  auto characters = load_characters(db, project_id);
  if (!characters) return fail(characters.error());
  auto world = load_worldbuilding(db, project_id);
  if (!world) return fail(world.error());
  auto timeline = load_timeline(db, project_id);
  if (!timeline) return fail(timeline.error());
  return StoryBible{std::move(*characters), std::move(*world), std::move(*timeline)};
}

}  // namespace tz
