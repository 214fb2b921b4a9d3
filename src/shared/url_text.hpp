// Pieces of provider addresses.
#pragma once

#include <string>
#include <string_view>

namespace tz {

// Text a provider hands back (a task id) placed into a URL path segment or query value: every byte but the
// unreserved ones (letters, digits, "-", ".", "_", "~") is written %XX, so "/", "?", "#" or "&" in an id
// cannot change which address is asked. Ordinary ids go out unchanged.
std::string percent_encode(std::string_view text);

// The endpoint with every trailing "/" removed: the base of provider addresses.
std::string trim_trailing_slashes(std::string_view endpoint);

}  // namespace tz
