#include "services/project/outline_import.hpp"

#include <algorithm>
#include <array>

#include "database/chapter_store.hpp"
#include "services/app_state.hpp"
#include "shared/text_lines.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr std::string_view kVolumeMark = "第";
constexpr std::string_view kVolumeWord = "卷";
constexpr std::string_view kBar = "|";
constexpr std::string_view kWideBar = "｜";
// A volume heading that starts with "第" is a short line; a longer one is taken as a chapter title.
constexpr std::size_t kMaxVolumeHeadingChars = 20;
// What ends the item number of a numbered chapter line. Digits without one of these (a year, "3 决战") are
// part of the title.
constexpr std::array<std::string_view, 6> kNumberSeparators = {".", "、", ")", "）", "：", ":"};
// Chapters written under one hold of the database lock.
constexpr std::size_t kChaptersPerHold = 500;

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Drops a leading item number: ASCII digits, optional white space, one separator and the white space after
// it. Anything else leaves the line as it is.
std::string_view strip_item_number(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && is_ascii_digit(line[digits])) ++digits;
  if (digits == 0) return line;
  const std::string_view rest = utf8::trim_start(line.substr(digits));
  for (std::string_view sep : kNumberSeparators) {
    if (rest.starts_with(sep)) return utf8::trim(rest.substr(sep.size()));
  }
  return line;
}

}  // namespace

std::vector<OutlineEntry> parse_outline(std::string_view text) {
  std::vector<OutlineEntry> entries;
  std::string volume;
  for (std::string_view raw : text::split_lines(text)) {
    std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;

    if (line.front() == '#') {
      std::size_t hashes = line.find_first_not_of('#');
      volume = std::string(
          utf8::trim(hashes == std::string_view::npos ? std::string_view() : line.substr(hashes)));
      continue;
    }
    if (line.starts_with(kVolumeMark) && contains(line, kVolumeWord) && !contains(line, kBar) &&
        !contains(line, kWideBar) && utf8::count(line) <= kMaxVolumeHeadingChars) {
      volume = std::string(line);
      continue;
    }

    std::string_view rest = strip_item_number(line);
    const std::size_t bar = std::min(rest.find(kBar), rest.find(kWideBar));
    std::string_view title = rest;
    std::string_view outline;
    if (bar != std::string_view::npos) {
      title = rest.substr(0, bar);
      const std::size_t bar_len = rest.substr(bar).starts_with(kBar) ? kBar.size() : kWideBar.size();
      outline = rest.substr(bar + bar_len);
    }
    title = utf8::trim(title);
    if (title.empty()) continue;
    entries.push_back(OutlineEntry{volume, std::string(title), std::string(utf8::trim(outline))});
  }
  return entries;
}

Result<std::int64_t> add_chapters_from_outline(AppState& state, std::int64_t project_id,
                                               std::string_view text, std::int64_t* last_id) {
  std::vector<OutlineEntry> entries = parse_outline(text);
  if (entries.empty()) return fail(AppError::invalid_input("未能从大纲解析出任何章节"));
  // Each chapter still goes after the last live chapter at the moment of its insertion; the rows are
  // committed a few hundred at a time, so a long outline neither syncs once per chapter nor holds the
  // database for the whole of it.
  auto written =
      db::write_in_batches(state.db, entries.size(), kChaptersPerHold, [&](std::size_t i) -> Status {
        OutlineEntry& e = entries[i];
        ChapterInput in;
        in.project_id = project_id;
        in.volume = std::move(e.volume);
        in.title = std::move(e.title);
        in.outline = std::move(e.outline);
        auto id = insert_chapter(state.db, in, 0);
        if (!id) return fail(id.error());
        if (last_id) *last_id = *id;
        return {};
      });
  if (!written) return fail(written.error());
  return static_cast<std::int64_t>(entries.size());
}

}  // namespace tz
