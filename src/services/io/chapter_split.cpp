#include "services/io/chapter_split.hpp"

#include <re2/re2.h>

#include <cstdint>

#include "shared/utf8.hpp"

namespace tz::io {

namespace {

using utf8::is_blank;
using utf8::trim;
using utf8::trim_start;

// Lines split at "\n", a "\r" right before the "\n" going with it; a last line without "\n" is a line, and
// a text ending in "\n" has no further empty line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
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

std::string_view first_line(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return text;
  return text.substr(0, nl > 0 && text[nl - 1] == '\r' ? nl - 1 : nl);
}

// Every "\r\n" replaced by "\n" in one pass, left to right, without looking at the replaced text again. The
// text itself when there is nothing to replace (the common case: no copy).
std::string_view crlf_to_lf(std::string_view text, std::string& storage) {
  std::size_t hit = text.find("\r\n");
  if (hit == std::string_view::npos) return text;
  storage.clear();
  storage.reserve(text.size());
  std::size_t pos = 0;
  while (hit != std::string_view::npos) {
    storage.append(text.substr(pos, hit - pos));
    storage.push_back('\n');
    pos = hit + 2;
    hit = text.find("\r\n", pos);
  }
  storage.append(text.substr(pos));
  return storage;
}

// Lines joined, each followed by "\n". Lines that follow each other in the source with a bare "\n" between
// them are kept as one view of the source instead of being copied; anything else goes into a buffer. The
// view lacks the last line's "\n", which callers never see since they only use the text trimmed.
class LineJoiner {
 public:
  void add(std::string_view line) {
    if (!copying_) {
      if (!has_lines_) {
        begin_ = line.data();
        end_ = line.data() + line.size();
        has_lines_ = true;
        return;
      }
      if (line.data() == end_ + 1 && *end_ == '\n') {
        end_ = line.data() + line.size();
        return;
      }
      buffer_.assign(begin_, end_);
      buffer_.push_back('\n');
      copying_ = true;
    }
    buffer_.append(line);
    buffer_.push_back('\n');
  }
  std::string_view trimmed() const {
    if (copying_) return trim(buffer_);
    return has_lines_ ? trim(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)))
                      : std::string_view();
  }
  void clear() {
    has_lines_ = copying_ = false;
    buffer_.clear();  // keeps its capacity for the next piece
  }

 private:
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  bool has_lines_ = false;
  bool copying_ = false;
  std::string buffer_;
};

constexpr std::size_t kShortTitleChars = 30;
constexpr std::string_view kOpeningTitle = "开头";
constexpr std::string_view kSingleChapterTitle = "正文";

// Title and buffer of the heading-driven rules (heading regex and Markdown).
class HeadingSplitter {
 public:
  void heading(std::string title) {
    close();
    title_ = std::move(title);
  }
  void content(std::string_view line) { buffer_.add(line); }
  std::vector<ChapterPiece> finish() {
    close();
    return std::move(pieces_);
  }

 private:
  void close() {
    std::string_view body = buffer_.trimmed();
    if (title_) {
      pieces_.push_back({std::move(*title_), std::string(body)});
      title_.reset();
    } else if (!body.empty()) {
      pieces_.push_back({std::string(kOpeningTitle), std::string(body)});
    }
    buffer_.clear();
  }

  std::optional<std::string> title_;
  LineJoiner buffer_;
  std::vector<ChapterPiece> pieces_;
};

// ---- Pattern dialect ----

// Unicode White_Space, as class items.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{"
    "3000}";
// Everything else, spelled out so it can stand inside another class.
constexpr std::string_view kNonSpaceItems =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";
// Letters, marks, decimal digits, connector punctuation, letter numbers and the joiners.
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{200C}\\x{200D}";

std::size_t utf8_len(unsigned char b) {
  return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// RE2's \s, \d and \w are ASCII-only; the program's dialect has them Unicode-aware, so they are rewritten
// into explicit classes. Everything else goes to RE2 unchanged.
std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 64);
  bool in_class = false;
  bool class_start = false;  // right after "[" or "[^", where "]" is a literal
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char d = p[i + 1];
      class_start = false;
      if (d == 'Q') {
        // Quoted literal text up to \E (or the end): copied untouched.
        std::size_t e = p.find("\\E", i + 2);
        std::size_t stop = e == std::string_view::npos ? p.size() : e + 2;
        out.append(p.substr(i, stop - i));
        i = stop;
        continue;
      }
      switch (d) {
        case 's':
          out += in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]";
          break;
        case 'S':
          out += in_class ? std::string(kNonSpaceItems) : "[^" + std::string(kSpaceItems) + "]";
          break;
        case 'd':
          out += "\\p{Nd}";
          break;
        case 'D':
          out += "\\P{Nd}";
          break;
        case 'w':
          out += in_class ? std::string(kWordItems) : "[" + std::string(kWordItems) + "]";
          break;
        case 'W':
          // Inside a class the complement of several properties cannot be written; RE2's own \W stays there.
          out += in_class ? std::string("\\W") : "[^" + std::string(kWordItems) + "]";
          break;
        default: {
          std::size_t len = 1 + utf8_len(static_cast<unsigned char>(d));
          out.append(p.substr(i, len));
          i += len;
          continue;
        }
      }
      i += 2;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        std::size_t e = p.find(":]", i + 2);
        if (e != std::string_view::npos) {
          out.append(p.substr(i, e + 2 - i));
          i = e + 2;
          class_start = false;
          continue;
        }
      }
      if (c == ']' && !class_start) in_class = false;
      class_start = false;
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
    if (c == '[') {
      in_class = true;
      if (i < p.size() && p[i] == '^') {
        out.push_back('^');
        ++i;
      }
      class_start = true;
    }
  }
  return out;
}

RE2::Options pattern_options() {
  RE2::Options opt;
  opt.set_log_errors(false);
  opt.set_encoding(RE2::Options::EncodingUTF8);
  opt.set_case_sensitive(true);
  return opt;
}

AppError invalid_pattern(const std::string& reason) {
  return AppError::invalid_input("正则无效: " + reason);
}

}  // namespace

Result<std::shared_ptr<const re2::RE2>> compile_split_pattern(std::string_view pattern) {
  auto re = std::make_shared<const RE2>(re2::StringPiece(unicode_classes(pattern)), pattern_options());
  if (re->ok()) return re;
  // Describe the problem in the pattern as the user wrote it, not in its rewritten form.
  RE2 original(re2::StringPiece(pattern.data(), pattern.size()), pattern_options());
  return fail(invalid_pattern(original.ok() ? re->error() : original.error()));
}

std::vector<ChapterPiece> split_by_heading_regex(std::string_view text, const re2::RE2& pattern) {
  HeadingSplitter splitter;
  for_each_line(text, [&](std::string_view line) {
    std::string_view t = trim(line);
    if (RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), pattern)) {
      splitter.heading(std::string(t));
    } else {
      splitter.content(line);
    }
  });
  return splitter.finish();
}

std::vector<ChapterPiece> split_by_blank_lines(std::string_view text) {
  std::string storage;
  const std::string_view norm = crlf_to_lf(text, storage);
  std::vector<ChapterPiece> pieces;
  LineJoiner buffer;
  int blank_run = 0;
  auto close = [&] {
    std::string content(buffer.trimmed());
    std::string title(utf8::truncate(first_line(content), kShortTitleChars));
    pieces.push_back({std::move(title), std::move(content)});
    buffer.clear();
  };
  for_each_line(norm, [&](std::string_view line) {
    if (is_blank(line)) {
      // The run keeps counting, so its further blank lines close nothing more.
      ++blank_run;
      if (blank_run >= 2 && !buffer.trimmed().empty()) close();
      return;
    }
    buffer.add(line);
    blank_run = 0;
  });
  if (!buffer.trimmed().empty()) close();
  return pieces;
}

std::vector<ChapterPiece> split_by_markdown_headings(std::string_view text) {
  std::string storage;
  const std::string_view norm = crlf_to_lf(text, storage);
  bool has_h1 = false, has_h2 = false;
  for_each_line(norm, [&](std::string_view line) {
    std::string_view t = trim_start(line);
    has_h2 = has_h2 || t.starts_with("## ");
    has_h1 = has_h1 || t.starts_with("# ");
  });

  if (!has_h1 && !has_h2) {
    std::optional<std::string_view> title_line;
    for_each_line(norm, [&](std::string_view line) {
      if (!title_line && !is_blank(line)) title_line = line;
    });
    std::string_view title = title_line ? utf8::truncate(*title_line, kShortTitleChars) : std::string_view();
    if (is_blank(title)) title = kSingleChapterTitle;
    return {ChapterPiece{std::string(title), std::string(trim(norm))}};
  }

  // With second-level headings present, first-level lines are the book's own title and are dropped.
  const std::string_view heading_mark = has_h2 ? "## " : "# ";
  HeadingSplitter splitter;
  for_each_line(norm, [&](std::string_view line) {
    std::string_view t = trim_start(line);
    if (t.starts_with(heading_mark)) {
      std::size_t hashes = t.find_first_not_of('#');
      splitter.heading(std::string(trim(t.substr(hashes))));
    } else if (has_h2 && t.starts_with("# ")) {
      return;
    } else {
      splitter.content(line);
    }
  });
  return splitter.finish();
}

Result<std::vector<ChapterPiece>> split_chapters(std::string_view text, std::string_view rule,
                                                 const std::optional<std::string>& custom) {
  if (rule == "blank") return split_by_blank_lines(text);
  if (rule == "markdown") return split_by_markdown_headings(text);
  std::string_view pattern = kBuiltinHeadingPattern;
  if (rule == "regex" && custom && !is_blank(*custom)) pattern = *custom;
  auto re = compile_split_pattern(pattern);
  if (!re) return fail(std::move(re.error()));
  return split_by_heading_regex(text, **re);
}

}  // namespace tz::io
