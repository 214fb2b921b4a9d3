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

// Largest front-matter block (and YAML meta file) that is read. Real ones hold a title, a summary and some
// dozens of seeds, a few KiB; 1 MiB is some 350,000 Chinese characters, a whole novel's worth. The YAML
// reader builds the whole document before any budget can apply (hundreds of bytes of memory per byte of
// text), so a larger block is never handed to it.
inline constexpr std::size_t kMaxFrontMatterBytes = 1 << 20;

struct FrontMatterSplit {
  std::optional<NovelMeta> meta;  // absent when the text has no front-matter block
  std::string body;
  // Bytes of a block that was too large to be read (over kMaxFrontMatterBytes); then `meta` is absent and
  // `body` is the whole text, so the novel is still imported as text. 0 otherwise.
  std::size_t oversized_block = 0;
};

// Cuts off a leading front-matter block. A malformed block is InvalidInput
// "front-matter YAML 解析失败: <reader's text>"; one too large to be read is not an error (see above).
Result<FrontMatterSplit> split_front_matter(std::string_view text);

// "front-matter 过大（N 字节，上限 M 字节）", for callers that report an oversized block.
std::string front_matter_too_large_text(std::size_t bytes);

// Reads one YAML document into a NovelMeta; the error is the YAML reader's text (with line and column where
// there is one). A text over kMaxFrontMatterBytes, or one of more nodes than the reader's budget, fails
// before the document is built. Aliases are followed within a budget, so a document that expands without
// bound (nested aliases, a self-referencing anchor) fails instead of exhausting memory.
std::expected<NovelMeta, std::string> parse_novel_meta_yaml(std::string_view yaml);

// Longest display text a seed field keeps (bytes, cut at a character boundary).
inline constexpr std::size_t kMaxSeedTextBytes = 1 << 20;

}  // namespace tz::io
