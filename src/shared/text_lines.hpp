// The one way text is cut into lines: at "\n", a "\r" right before it going with it. A last line without
// "\n" is a line; a text ending in "\n" has no further empty line, and an empty text has no line.
#pragma once

#include <string_view>
#include <vector>

namespace tz::text {

template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    std::size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    f(text.substr(pos, end - pos));
    pos = nl + 1;
  }
}

inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

}  // namespace tz::text
