// The three story-bible sections as every record that carries them writes them: drafts, front matter, import
// results and packages all use the same keys in the same order.
#pragma once

#include <utility>

namespace tz {

// Writes the three values under "characters", "worldbuilding" and "timeline", in that order, into the JSON
// object `j` (any nlohmann JSON type; the values anything it can hold).
template <class Json, class C, class W, class T>
void put_bible_sections(Json& j, C&& characters, W&& worldbuilding, T&& timeline) {
  j["characters"] = std::forward<C>(characters);
  j["worldbuilding"] = std::forward<W>(worldbuilding);
  j["timeline"] = std::forward<T>(timeline);
}

}  // namespace tz
