/*
 * Walks JSON text by byte offset and answers with spans into the caller's text. skip_string and
 * skip_value carry an offset past one string or value; members and elements repeat that step to
 * list an object or array, and pieces uses both to cut long text. Bounds are checked but grammar
 * is not, so the results mean something only for valid JSON. Spans hold offsets alone and go stale
 * when the text before them changes.
 */
#include "shared/json_text.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_reader.hpp"

namespace tz::json_text {

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_blank(std::string_view text) {
  for (char c : text)
    if (!is_blank_char(c)) return false;
  return true;
}

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && is_blank_char(t[i])) ++i;
  return i;
}

namespace {

// The offset after the string whose opening quote is at `i`.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    // The byte after a backslash is passed unread, so an escaped quote does not end the string.
    // Without a closing quote the result is the text's size.
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// Whether the escape at `at` is "\\uD8xx".."\\uDBxx" followed by the escape of a low surrogate: the pair is
// one character and stays in one piece.
bool escaped_pair(std::string_view t, std::size_t at) {
  auto high_nibble = [&](std::size_t i) {
    return i + 5 < t.size() && t[i] == '\\' && t[i + 1] == 'u' && (t[i + 2] == 'd' || t[i + 2] == 'D')
               ? t[i + 3]
               : '\0';
  };
  const char first = high_nibble(at), second = high_nibble(at + 6);
  return std::string_view("89abAB").find(first) != std::string_view::npos &&
         std::string_view("cdefCDEF").find(second) != std::string_view::npos;
}

}  // namespace

std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    // One counter serves both bracket kinds, as valid text nests them properly. The first byte is
    // an opening one, so the decrement cannot wrap below zero.
    std::size_t depth = 0;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && !is_blank_char(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
  return i;
}

Span top_value(std::string_view t) {
  const std::size_t at = skip_blanks(t, 0);
  return {at, skip_value(t, at)};
}

Members members(std::string_view t, std::size_t open) {
  Members m;
  m.open = open;
  std::size_t i = skip_blanks(t, open + 1);
  while (i < t.size() && t[i] == '"') {
    Member one;
    one.key = {i, skip_string(t, i)};
    // The inner call lands on the colon and + 1 steps over it: in {"a": 1} the key is [1, 4), the
    // colon is at 4 and the value is [6, 7).
    const std::size_t value = skip_blanks(t, skip_blanks(t, one.key.end) + 1);
    one.value = {value, skip_value(t, value)};
    m.items.push_back(one);
    i = skip_blanks(t, one.value.end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  m.close = i;
  return m;
}

Elements elements(std::string_view t, std::size_t open) {
  Elements e;
  e.open = open;
  std::size_t i = skip_blanks(t, open + 1);
  while (i < t.size() && t[i] != ']') {
    const Span one{i, skip_value(t, i)};
    // An empty span means the scan did not advance, and going on would loop forever.
    if (one.end == one.begin) break;
    e.items.push_back(one);
    i = skip_blanks(t, one.end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  e.close = i;
  return e;
}

std::optional<std::string> string_of(std::string_view raw) {
  if (raw.size() < 2 || raw.front() != '"') return std::nullopt;
  if (raw.find('\\') == std::string_view::npos) return std::string(raw.substr(1, raw.size() - 2));
  auto v = json::parse(raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool key_is(std::string_view raw, std::string_view name) {
  if (raw.find('\\') == std::string_view::npos)
    return raw.size() == name.size() + 2 && raw.substr(1, name.size()) == name;
  auto decoded = string_of(raw);
  return decoded && *decoded == name;
}

std::optional<std::size_t> last_member(std::string_view text, const Members& m, std::string_view name) {
  for (std::size_t i = m.items.size(); i-- > 0;)
    if (key_is(m.items[i].key.of(text), name)) return i;
  return std::nullopt;
}

std::string line_indent(std::string_view t, std::size_t at) {
  std::size_t from = 0;
  // The search starts before `at`, so a line break at `at` itself does not count; at 0 the
  // subtraction would wrap.
  if (at > 0) {
    const std::size_t line = t.rfind('\n', at - 1);
    if (line != std::string_view::npos) from = line + 1;
  }
  const std::string_view before = t.substr(from, at - from);
  return before.find_first_not_of(" \t") == std::string_view::npos ? std::string(before) : std::string();
}

std::string indented(std::string_view value, std::string_view indent) {
  std::string out;
  out.reserve(value.size() + 64);
  for (char ch : value) {
    out += ch;
    if (ch == '\n') out += indent;
  }
  return out;
}

Pieces pieces(std::string_view t, std::size_t piece) {
  Pieces out;
  // With 0 the split test below would hold at once and yield empty parts.
  if (piece == 0) piece = 1;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '"') continue;
    const std::size_t begin = i + 1;
    const std::size_t close = skip_string(t, i) - 1;
    // Keys stay whole: the page puts the long strings back as values.
    const bool key = skip_blanks(t, close + 1) < t.size() && t[skip_blanks(t, close + 1)] == ':';
    if (close >= begin + piece && !key) {
      std::size_t from = begin;
      for (std::size_t at = begin; at < close;) {
        // A part may end only where a character or an escape begins.
        if (at - from >= piece && (static_cast<unsigned char>(t[at]) & 0xC0) != 0x80) {
          out.string_parts.push_back({from, at});
          from = at;
        }
        at += t[at] != '\\' ? 1 : t[at + 1] != 'u' ? 2 : escaped_pair(t, at) ? 12 : 6;
      }
      out.string_parts.push_back({from, close});
    }
    // The loop's own ++i then passes the closing quote, which would otherwise be taken as an
    // opening one.
    i = close;
  }
  const Span top = top_value(t);
  if (top.begin < t.size() && t[top.begin] == '[') {
    const Elements e = elements(t, top.begin);
    for (std::size_t first = 0; first < e.items.size();) {
      // A run takes values until it spans `piece` bytes: [1,22,333] with piece 4 gives "1,22" and
      // "333".
      std::size_t last = first;
      while (last + 1 < e.items.size() && e.items[last].end - e.items[first].begin < piece) ++last;
      out.runs.push_back({e.items[first].begin, e.items[last].end});
      first = last + 1;
    }
  }
  return out;
}

}  // namespace tz::json_text
