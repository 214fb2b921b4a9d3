// Turning a plain-text outline (volume headings and one line per chapter) into new chapters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

struct AppState;

struct OutlineEntry {
  std::string volume;
  std::string title;
  std::string outline;

  bool operator==(const OutlineEntry&) const = default;
};

// Reads the whole text first; lines without a title are dropped.
std::vector<OutlineEntry> parse_outline(std::string_view text);

// Inserts one chapter per entry after the work's last live chapter; answers the number created. An outline
// without any chapter line fails with InvalidInput and writes nothing; a failed insert keeps the earlier
// ones. `last_id`, when given, receives the id of the last chapter made (left as it was when none was).
Result<std::int64_t> add_chapters_from_outline(AppState& state, std::int64_t project_id,
                                               std::string_view text, std::int64_t* last_id = nullptr);

}  // namespace tz
