/*
 * Tells chapter files from meta files by name and extension, and turns their text into titles,
 * bodies and work metadata. dir_has_chapter_md and list_chapter_md_files apply the same filter, so
 * a "_meta.md" is not taken for a chapter. load_folder_meta probes fixed names in order, and
 * read_markdown_chapter falls back on path_stem_text for a title. Listing errors end a walk
 * quietly, while a file that cannot be read is returned as an error.
 */
#include "services/io/work_folder.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>

#include "database/project_store.hpp"
#include "services/io/text_decode.hpp"
#include "shared/text_lines.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace fs = std::filesystem;

namespace {

// Order and spelling matter: load_folder_meta reads entries 0 and 1 as YAML, then 2 and 3 as
// Markdown, and is_meta_file_name compares with a lowered name, so entries stay in lower case.
constexpr std::string_view kMetaNames[] = {"meta.yaml", "meta.yml", "_meta.md", "meta.md"};

// "dir/" names the folder dir, as a path without the separator would.
fs::path last_named(const fs::path& p) {
  // "a/b/" has an empty file name and the parent "a/b", which names b. The root is its own parent
  // and comes back unchanged, still without a name.
  if (p.has_filename() || !p.has_parent_path()) return p;
  fs::path parent = p.parent_path();
  return parent == p ? p : parent;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> path_name_text(const fs::path& path) {
  fs::path p = last_named(path);
  std::string name = p.filename().string();
  if (name.empty() || name == ".." || name == "." || !utf8::is_valid(name)) return std::nullopt;
  return name;
}

std::optional<std::string> path_stem_text(const fs::path& path) {
  fs::path p = last_named(path);
  // stem() gives "." and ".." back as they are, so they are refused by file name first. "ch.01.md"
  // gives "ch.01".
  if (!p.has_filename() || p.filename() == ".." || p.filename() == ".") return std::nullopt;
  std::string stem = p.stem().string();
  if (stem.empty() || !utf8::is_valid(stem)) return std::nullopt;
  return stem;
}

bool is_meta_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (!utf8::is_valid(name)) return false;
  name = ascii::lower(name);
  return std::ranges::find(kMetaNames, std::string_view(name)) != std::end(kMetaNames);
}

bool is_chapter_md_file(const fs::path& path) {
  if (!is_regular(path)) return false;
  // std::filesystem gives ".md" and ".." no extension, like a leading-dot name should have.
  return ascii::lower(path.filename().extension().string()) == ".md";
}

bool dir_has_chapter_md(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (is_chapter_md_file(p) && !is_meta_file_name(p)) return true;
  }
  return false;
}

// Names sort by bytes, not by number: "ch10.md" comes before "ch2.md". A listing that fails midway
// returns what was found so far.
std::vector<fs::path> list_chapter_md_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (is_chapter_md_file(p) && !is_meta_file_name(p)) out.push_back(dir / p.filename());
  }
  // path comparison goes component by component, each by its bytes.
  std::stable_sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> next_subdirectory(fs::directory_iterator& it) {
  std::error_code ec;
  while (it != fs::directory_iterator()) {
    fs::path p = it->path();
    // Advancing before the test leaves the caller's iterator past the returned folder, ready for
    // the next call. `p` is a copy because the increment may end the entry it came from.
    it.increment(ec);
    if (ec) it = fs::directory_iterator();
    std::error_code kind_ec;
    if (fs::is_directory(p, kind_ec)) return p;
  }
  return std::nullopt;
}

Result<std::optional<NovelMeta>> load_folder_meta(const fs::path& dir) {
  for (std::string_view name : {kMetaNames[0], kMetaNames[1]}) {
    fs::path candidate = dir / name;
    if (!is_regular(candidate)) continue;
    auto text = read_text_file_auto(candidate);
    if (!text) return fail(std::move(text.error()));
    // A blank YAML file still counts as present and gives default metadata, unlike the empty
    // optional returned when no meta file exists.
    if (utf8::is_blank(*text)) return std::optional<NovelMeta>(NovelMeta{});
    auto meta = parse_novel_meta_yaml(*text);
    if (!meta) return fail(AppError::invalid_input(fmt::format("{} 解析失败: {}", name, meta.error())));
    return std::optional<NovelMeta>(std::move(*meta));
  }
  for (std::string_view name : {kMetaNames[2], kMetaNames[3]}) {
    fs::path candidate = dir / name;
    if (!is_regular(candidate)) continue;
    auto text = read_text_file_auto(candidate);
    if (!text) return fail(std::move(text.error()));
    auto split = split_front_matter(*text);
    if (!split) return fail(std::move(split.error()));
    if (split->oversized_block) {
      return fail(AppError::invalid_input(
          fmt::format("{} 解析失败: {}", name, front_matter_too_large_text(split->oversized_block))));
    }
    return std::move(split->meta);
  }
  return std::optional<NovelMeta>();
}

Result<std::pair<std::string, std::string>> read_markdown_chapter(const fs::path& path) {
  auto text = read_text_file_auto(path);
  if (!text) return fail(std::move(text.error()));
  std::string body;
  std::optional<std::string> fm_title;
  if (auto split = split_front_matter(*text)) {
    body = std::move(split->body);
    if (split->meta) fm_title = trim_to_option(split->meta->title);
  } else {
    body = std::move(*text);  // a malformed block stays in the chapter as written
  }

  std::optional<std::string> heading;
  std::string content;
  // The lines are views into `body`, which must stay unchanged until `content` is built.
  std::vector<std::string_view> lines = text::split_lines(body);
  auto first = std::ranges::find_if(lines, [](std::string_view l) { return !utf8::is_blank(l); });
  if (first != lines.end()) {
    std::string_view t = utf8::trim_start(*first);
    if (t.starts_with('#')) {
      std::size_t hashes = t.find_first_not_of('#');
      std::string_view rest =
          utf8::trim(hashes == std::string_view::npos ? std::string_view() : t.substr(hashes));
      // "## One", "A", "B" gives the heading "One" and the content "A\nB". A line of bare "###" is
      // no heading and stays in the content. The heading line is taken out even when the
      // front-matter title wins.
      if (!rest.empty()) {
        heading = std::string(rest);
        for (auto it = first + 1; it != lines.end(); ++it) {
          if (it != first + 1) content += '\n';
          content += *it;
        }
      }
    }
  }
  if (!heading) content = body;

  std::string title;
  if (fm_title) {
    title = *fm_title;
  } else if (heading) {
    title = *heading;
  } else {
    title = path_stem_text(path).value_or("章节");
  }
  return std::pair<std::string, std::string>(std::move(title), std::string(utf8::trim(content)));
}

}  // namespace tz::io
