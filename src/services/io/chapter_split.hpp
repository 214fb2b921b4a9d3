// Cutting a novel's text into chapters: at runs of blank lines, at heading lines a regular expression
// recognises (the user's pattern or the built-in one for 第N章 / Chapter N), or at Markdown headings.
// Pure: reads only its input and keeps no state between calls.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regex.hpp"
#include "shared/error.hpp"

namespace tz::io {

struct ChapterPiece {
  std::string title;
  std::string content;

  bool operator==(const ChapterPiece&) const = default;
};

// Headings such as 第十二章 / 第 12 回 / Chapter 3 at the start of a (trimmed) line.
inline constexpr std::string_view kBuiltinHeadingPattern =
    "^\\s*(?:第\\s*[0-9零一二三四五六七八九十百千两]+\\s*[章回节卷]|Chapter\\s+\\d+|CHAPTER\\s+\\d+)";

// rule "blank": blank-line rule; "regex": heading rule with `custom` (or the built-in pattern when custom is
// absent or blank); "markdown": Markdown headings; anything else: heading rule with the built-in pattern.
// The only failures are a custom pattern that does not compile, InvalidInput "正则无效: <reason>" (the reason
// being "正则过于复杂" for a pattern over the engine's memory budget), and a custom pattern that the engine
// can only run slowly and that does not get through the whole text within a few seconds ("正则无效:
// 正则过于复杂， 切分全文超过 N 秒: <pattern>"), so a preview or an import never holds the call for minutes.
Result<std::vector<ChapterPiece>> split_chapters(std::string_view text, std::string_view rule,
                                                 const std::optional<std::string>& custom);

// The chapters of split_chapters, their texts left where they are: views of the text the caller hands over
// (which it keeps unchanged while it uses them), or of `copies` for the few whose lines had to be joined.
struct ChapterSlice {
  std::string title;
  std::string_view content;
};
struct ChapterSlices {
  std::vector<ChapterSlice> pieces;
  std::deque<std::string> copies;
};
// split_chapters without copying a whole book: the text's "\r\n" line ends are first narrowed to "\n" in
// place (no chapter changes by it), after which a chapter's lines follow each other in the text as they do in
// the chapter.
Result<ChapterSlices> split_chapters_in_place(std::string& text, std::string_view rule,
                                              const std::optional<std::string>& custom);

// Heading rule with an already compiled pattern; a line (trimmed) in which the pattern matches is a heading.
// Headings are short: the pattern is tried on the first kHeadingProbeChars characters of a line only, which
// bounds the matching work on a book whose paragraphs are single lines of any length (a pattern such as
// ".{999}x" makes the engine leave its fast path, and its work then grows with the length tried).
inline constexpr std::size_t kHeadingProbeChars = 200;
std::vector<ChapterPiece> split_by_heading_regex(std::string_view text, const regex::Regex& pattern);

std::vector<ChapterPiece> split_by_blank_lines(std::string_view text);
std::vector<ChapterPiece> split_by_markdown_headings(std::string_view text);

// Compiles a pattern in the program's dialect (no look-around, no back-references, Unicode-aware \s, \d and
// \w) within the default memory budget. Errors are InvalidInput "正则无效: <reason>".
Result<regex::Regex> compile_split_pattern(std::string_view pattern);

}  // namespace tz::io
