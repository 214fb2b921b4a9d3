// Lenient reading of proposed story-bible items: any JSON value becomes a display text, and a traits value of
// any shape becomes a list of texts.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tz {

// Null gives ""; booleans "true"/"false"; numbers their JSON spelling (floats shortest, with a fractional
// part: 3.0, 0.5, 1e21); strings themselves, untrimmed; arrays the non-empty texts of their items joined with
// "、"; objects "key：text" per member in byte order of the keys (the key alone for an empty text), joined
// with "；". Never fails.
std::string value_to_display_text(const nlohmann::ordered_json& value);

// The display texts of the items, empty ones left out, untrimmed.
std::vector<std::string> collect_display_texts(const nlohmann::ordered_json& items);

// Pieces of a text cut at any of 、，,；;/| , each trimmed of Unicode white space, empty pieces dropped.
std::vector<std::string> split_trait_text(std::string_view text);

// A traits value: null gives no traits, a string is split, an array gives its items' display texts, any
// other value its one display text (none when that is empty).
std::vector<std::string> read_seed_text_list(const nlohmann::ordered_json& value);

}  // namespace tz
