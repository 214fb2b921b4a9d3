// A work leaving the program as a novel: plain text, Markdown, or a zip with the text and the story bible.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "database/character_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
}

namespace tz::io {

struct ExportOptions {
  bool normalize_titles = false;
  bool append_word_count = false;
  bool strip_ai_marks = false;
};

// The command's `options` object: absent keys are false, other keys ignored, non-booleans refused.
std::expected<ExportOptions, std::string> read_export_options(const nlohmann::ordered_json& v);

// The story-bible records as JSON arrays of objects with their keys in byte order.
nlohmann::json characters_to_json(const std::vector<Character>& items);
nlohmann::json worldbuilding_to_json(const std::vector<Worldbuilding>& items);
nlohmann::json timeline_to_json(const std::vector<Timeline>& items);

// The chapter title as novel sites expect it: a trimmed title that starts with 第 and names a 章, 卷, 回 or
// 节 stays; any other becomes "第{position}章 {trimmed title}".
std::string normalize_title(std::string_view title, std::size_t position);
// Removes the Markdown leftovers of AI drafts ("**", backticks, leading # and >) and squeezes runs of empty
// lines to one.
std::string strip_ai_marks(std::string_view content);

// format "md" Markdown, "zip" archive with "正文.txt" and "story-bible.json", anything else plain text.
// The file is written beside `dest` under a temporary name and renamed into place.
Status export_novel(AppState& state, std::int64_t project_id, const std::string& format,
                    const std::string& dest, const ExportOptions& options);

}  // namespace tz::io
