// A work kept as a folder: one Markdown file per chapter directly in it, and an optional meta file
// ("meta.yaml", "meta.yml", "_meta.md" or "meta.md") describing the work. Reads the disk only; nothing is
// searched recursively.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/io/front_matter.hpp"
#include "shared/error.hpp"

namespace tz::io {

// The last component, folded to lower case in A-Z, is one of the four meta file names.
bool is_meta_file_name(const std::filesystem::path& path);
// A regular file (links followed) whose extension is "md" in any letter case.
bool is_chapter_md_file(const std::filesystem::path& path);
// At least one direct entry is a chapter file that is not a meta file. An unlistable folder has none.
bool dir_has_chapter_md(const std::filesystem::path& dir);
// The direct chapter files (meta files excluded), sorted by path.
std::vector<std::filesystem::path> list_chapter_md_files(const std::filesystem::path& dir);
// The listing's next entry that is a directory (links followed), or nothing when it is exhausted.
std::optional<std::filesystem::path> next_subdirectory(std::filesystem::directory_iterator& it);
// The first meta file present decides: YAML files are read whole, Markdown ones by their front matter.
Result<std::optional<NovelMeta>> load_folder_meta(const std::filesystem::path& dir);
// (title, content) of one chapter file: the front-matter title, else a leading "#" heading, else the stem.
Result<std::pair<std::string, std::string>> read_markdown_chapter(const std::filesystem::path& path);

// The last component as text when it is valid UTF-8.
std::optional<std::string> path_name_text(const std::filesystem::path& path);
// The stem (last component without its extension) as text when it is valid UTF-8 and not empty.
std::optional<std::string> path_stem_text(const std::filesystem::path& path);

}  // namespace tz::io
