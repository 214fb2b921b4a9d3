// A work's own writing style at the end of the system prompt of every request that writes prose for it, so
// all chapters of a work read alike.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/providers/chat.hpp"

namespace tz {

struct AppState;

// Longest style sample quoted in a prompt, in characters.
inline constexpr std::size_t kStyleSampleMaxChars = 1500;

// The live work's style instruction and sample as stored (not trimmed); two empty texts for a missing or
// deleted work or a failed read, which then simply goes without style.
std::pair<std::string, std::string> load_project_style(AppState& state, std::int64_t project_id);

// Appends the style section and the sample section (each only when not blank) to the first message when it
// is a system message. Nothing else in the list is ever touched.
void append_style_to_system(std::vector<ChatMessage>& messages, std::string_view style,
                            std::string_view sample);

// `tmpl` with each "{}" replaced by the next value, in order; marks past the last value stay as they are.
std::string fill_marks(std::string_view tmpl, std::initializer_list<std::string_view> values);

// The trimmed value of an optional prompt text when it counts as given: present and not blank.
std::optional<std::string_view> supplied_text(const std::optional<std::string>& value);

}  // namespace tz
