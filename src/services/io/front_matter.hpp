// The YAML block that may open a Markdown novel ("---" lines around it): the work's title, genre, summary,
// cover and story-bible seeds. Pure functions over the given text.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/bible/bible_import.hpp"
#include "shared/error.hpp"

namespace tz::io {

struct NovelMeta {
  std::string title;
  std::string genre;
  std::string summary;
  std::string cover;
  std::vector<CharacterSeed> characters;
  std::vector<WorldSeed> worldbuilding;
  std::vector<TimelineSeed> timeline;
};

void to_json(nlohmann::ordered_json& j, const NovelMeta& m);

struct FrontMatterSplit {
  std::optional<NovelMeta> meta;  // absent when the text has no front-matter block
  std::string body;
};

// Cuts off a leading front-matter block. A malformed block is InvalidInput
// "front-matter YAML 解析失败: <reader's text>".
Result<FrontMatterSplit> split_front_matter(std::string_view text);

// Reads one YAML document into a NovelMeta; the error is the YAML reader's text (with line and column where
// there is one). Aliases are followed within a budget, so a document that expands without bound (nested
// aliases, a self-referencing anchor) fails instead of exhausting memory.
std::expected<NovelMeta, std::string> parse_novel_meta_yaml(std::string_view yaml);

// Longest display text a seed field keeps (bytes, cut at a character boundary).
inline constexpr std::size_t kMaxSeedTextBytes = 1 << 20;

}  // namespace tz::io
