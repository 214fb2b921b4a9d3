// A short fingerprint of a text, for telling whether a stored text is still the one a writer started from
// (a page hands it back with its save instead of the whole text). Not a defence against a chosen collision.
#pragma once

#include <string>
#include <string_view>

namespace tz {

// 16 lower-case hex digits over the text's bytes.
std::string text_digest(std::string_view text);

}  // namespace tz
