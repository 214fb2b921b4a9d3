// Bounds on what an outside service's answer may cost to read.
#pragma once

#include <cstddef>

namespace tz {

// Values an image, video or speech answer may hold: each is a handful of fields and short lists, a picture or
// a clip coming as one string or a link, so this bounds the memory of the tree the strict reader builds from
// any answer to a few megabytes beyond the text itself.
inline constexpr std::size_t kAnswerMaxValues = 100'000;

}  // namespace tz
