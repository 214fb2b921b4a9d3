// Finding values inside a JSON text that has already been checked as valid, so a file another program owns
// (an AI client's configuration, the video editor's draft index) can be changed by replacing the bytes of one
// value: everything else the user wrote stays byte for byte, and nothing of the file's own depth is ever
// built into a tree or printed again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tz::json_text {

// [begin, end) in the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
};

// One member of an object: its key as written (quotes included) and its value.
struct Member {
  Span key;
  Span value;
};

// An object's members or an array's values, with where its brackets stand.
struct Members {
  std::size_t open = 0;   // offset of '{'
  std::size_t close = 0;  // offset of '}'
  std::vector<Member> items;
};
struct Elements {
  std::size_t open = 0;   // offset of '['
  std::size_t close = 0;  // offset of ']'
  std::vector<Span> items;
};

// JSON's own white space: blank, tab, line feed, carriage return (no other Unicode blank).
bool is_blank_char(char c);
// Whether the text holds nothing but JSON white space.
bool is_blank(std::string_view text);
std::size_t skip_blanks(std::string_view text, std::size_t at);
// The end of the value starting at `at` (no recursion, whatever its depth).
std::size_t skip_value(std::string_view text, std::size_t at);
// The first value of the text (after white space): where it stands.
Span top_value(std::string_view text);

// The members of the object whose '{' is at `open`, and the values of the array whose '[' is at `open`.
Members members(std::string_view text, std::size_t open);
Elements elements(std::string_view text, std::size_t open);

// A string value as written (quotes included) decoded; nothing for any other value.
std::optional<std::string> string_of(std::string_view raw);
// Whether a key as written names `name` once its escapes are decoded.
bool key_is(std::string_view raw, std::string_view name);
// The index of the last member named `name` (the one readers keep when a key is repeated).
std::optional<std::size_t> last_member(std::string_view text, const Members& m, std::string_view name);

// Where a long JSON text (valid) can be read a piece at a time, each piece taken apart from the rest: the
// content (without quotes) of every string value (not key) of at least `piece` bytes, in consecutive parts of
// about `piece` bytes that never split a UTF-8 character or an escape; and, when the text is an array, its
// values in runs of about `piece` bytes (a run spans whole values and the commas between them, none at its
// edges).
struct Pieces {
  std::vector<Span> string_parts;  // in text order; the parts of one string follow each other without a gap
  std::vector<Span> runs;
};
Pieces pieces(std::string_view text, std::size_t piece);

// The blanks that begin the line of the byte at `at`, or "" when other text stands before it on that line.
std::string line_indent(std::string_view text, std::size_t at);
// `value` with `indent` after each of its line breaks, so a printed value lines up with its member.
std::string indented(std::string_view value, std::string_view indent);

}  // namespace tz::json_text
