// One novel file into a new work: the split preview (what an import would create) and the import itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/io/chapter_split.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
}

namespace tz::io {

struct ChapterPreview {
  std::string title;
  std::uint64_t word_count = 0;
};

void to_json(nlohmann::ordered_json& j, const ChapterPreview& p);

std::vector<ChapterPreview> preview_pieces(const std::vector<ChapterPiece>& pieces);

// Reads and splits the file exactly as the import would; writes nothing. No chapters is an empty list.
Result<std::vector<ChapterPreview>> import_split_preview(const std::filesystem::path& path,
                                                         std::string_view rule,
                                                         const std::optional<std::string>& custom);

// How much of a file, read as a novel is read, is text: its characters after decoding, and how many of them
// are control characters (other than tab, line feed and carriage return) or U+FFFD, which a picture or other
// binary file read as text is mostly made of. `mostly_text` is false when those are over a tenth.
struct NovelFileCheck {
  std::uint64_t chars = 0;
  std::uint64_t odd_chars = 0;
  bool mostly_text = true;
};

void to_json(nlohmann::ordered_json& j, const NovelFileCheck& c);

NovelFileCheck check_novel_text(std::string_view text);
// Reads the file exactly as the preview and the import do; writes nothing.
Result<NovelFileCheck> inspect_novel_file(const std::filesystem::path& path);

// A new work (status "连载中") with the file's chapters in text order, in one transaction with its chapters
// (a failure or a kill leaves the whole work or nothing); answers its id.
Result<std::int64_t> import_novel(AppState& state, const std::string& title,
                                  const std::optional<std::string>& genre, const std::filesystem::path& path,
                                  std::string_view rule, const std::optional<std::string>& custom);

// Appends the pieces as chapters of a work, after its last live chapter, all under one hold of the lock and
// in one transaction: either every chapter is stored or none. Answers how many were stored.
Result<std::size_t> store_imported_chapters(AppState& state, std::int64_t project_id,
                                            const std::vector<ChapterPiece>& pieces);

}  // namespace tz::io
