#include "services/io/chapter_split.hpp"

#include <chrono>

#include <fmt/format.h>

#include <functional>

#include "shared/text_lines.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace {

using text::for_each_line;
using utf8::is_blank;
using utf8::trim;
using utf8::trim_start;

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

// Where the rules hand each chapter: its title, and its text, which is only valid during the call.
using PieceSink = std::function<void(std::string title, std::string_view content)>;

// Title and buffer of the heading-driven rules (heading regex and Markdown).
class HeadingSplitter {
 public:
  explicit HeadingSplitter(const PieceSink& sink) : sink_(sink) {}
  void heading(std::string title) {
    close();
    title_ = std::move(title);
  }
  void content(std::string_view line) { buffer_.add(line); }
  void finish() { close(); }

 private:
  void close() {
    std::string_view body = buffer_.trimmed();
    if (title_) {
      sink_(std::move(*title_), body);
      title_.reset();
    } else if (!body.empty()) {
      sink_(std::string(kOpeningTitle), body);
    }
    buffer_.clear();
  }

  const PieceSink& sink_;
  std::optional<std::string> title_;
  LineJoiner buffer_;
};

// What the user's own heading pattern may take over one whole text.
constexpr std::chrono::steady_clock::duration kCustomPatternBudget = std::chrono::seconds(3);

AppError invalid_pattern(const std::string& reason) {
  return AppError::invalid_input("正则无效: " + reason);
}

}  // namespace

Result<regex::Regex> compile_split_pattern(std::string_view pattern) {
  auto re = regex::Regex::compile(pattern);
  if (re) return std::move(*re);
  if (re.error().kind == regex::CompileError::Kind::TooComplex)
    return fail(invalid_pattern(fmt::format("正则过于复杂: {}", pattern)));
  return fail(invalid_pattern(re.error().reason));
}

namespace {

// Answers false, with nothing more handed to the sink, when `budget` runs out before the text does.
bool heading_regex_pieces(std::string_view text, const regex::Regex& pattern, const PieceSink& sink,
                          std::optional<std::chrono::steady_clock::duration> budget = std::nullopt) {
  HeadingSplitter splitter(sink);
  const auto deadline =
      budget ? std::chrono::steady_clock::now() + *budget : std::chrono::steady_clock::time_point{};
  std::size_t lines = 0;
  bool out_of_time = false;
  for_each_line(text, [&](std::string_view line) {
    if (out_of_time) return;
    if (budget && ++lines % 64 == 0 && std::chrono::steady_clock::now() > deadline) {
      out_of_time = true;
      return;
    }
    std::string_view t = trim(line);
    // The rest of a long line is context only, so "$" still means the line's own end.
    const std::size_t probe = utf8::truncate(t, kHeadingProbeChars).size();
    if (pattern.partial_match_prefix(t, probe)) {
      splitter.heading(std::string(t));
    } else {
      splitter.content(line);
    }
  });
  if (out_of_time) return false;
  splitter.finish();
  return true;
}

void blank_line_pieces(std::string_view text, const PieceSink& sink) {
  std::string storage;
  const std::string_view norm = crlf_to_lf(text, storage);
  LineJoiner buffer;
  int blank_run = 0;
  auto close = [&] {
    std::string_view content = buffer.trimmed();
    sink(std::string(utf8::truncate(first_line(content), kShortTitleChars)), content);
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
}

void markdown_pieces(std::string_view text, const PieceSink& sink) {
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
    sink(std::string(title), trim(norm));
    return;
  }

  // With second-level headings present, first-level lines are the book's own title and are dropped.
  const std::string_view heading_mark = has_h2 ? "## " : "# ";
  HeadingSplitter splitter(sink);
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
  splitter.finish();
}

// Runs the rule over the text, handing every chapter to the sink in text order.
Status split_each(std::string_view text, std::string_view rule, const std::optional<std::string>& custom,
                  const PieceSink& sink) {
  if (rule == "blank") {
    blank_line_pieces(text, sink);
    return {};
  }
  if (rule == "markdown") {
    markdown_pieces(text, sink);
    return {};
  }
  std::string_view pattern = kBuiltinHeadingPattern;
  const bool own = rule == "regex" && custom && !is_blank(*custom);
  if (own) pattern = *custom;
  auto re = compile_split_pattern(pattern);
  if (!re) return fail(std::move(re.error()));
  // A pattern the engine cannot run on its fast path costs its size on every line: over a whole book the
  // user's own pattern gets a fixed time, then is refused instead of holding the call for minutes. The
  // built-in pattern always runs on the fast path.
  if (!heading_regex_pieces(text, *re, sink, own ? std::optional(kCustomPatternBudget) : std::nullopt)) {
    return fail(invalid_pattern(fmt::format(
        "正则过于复杂，切分全文超过 {} 秒: {}",
        std::chrono::duration_cast<std::chrono::seconds>(kCustomPatternBudget).count(), pattern)));
  }
  return {};
}

PieceSink collect_into(std::vector<ChapterPiece>& pieces) {
  return [&pieces](std::string title, std::string_view content) {
    pieces.push_back({std::move(title), std::string(content)});
  };
}

// "\r\n" becomes "\n" in place, except where the "\r" follows another "\r": the lines for_each_line finds
// stay exactly what they were (it drops one "\r" before each "\n"), and so does what crlf_to_lf makes of the
// text, but lines of the text now follow each other with a bare "\n".
void narrow_line_ends(std::string& text) {
  std::size_t r = text.find("\r\n");
  if (r == std::string::npos) return;
  char* d = text.data();
  const std::size_t n = text.size();
  std::size_t w = r;
  char before = r > 0 ? text[r - 1] : '\0';  // the source byte before position r
  while (r < n) {
    const char c = text[r];
    if (c == '\r' && r + 1 < n && text[r + 1] == '\n' && before != '\r') {
      d[w++] = '\n';
      before = '\n';
      r += 2;
    } else {
      d[w++] = c;
      before = c;
      ++r;
    }
  }
  text.resize(w);
}

}  // namespace

std::vector<ChapterPiece> split_by_heading_regex(std::string_view text, const regex::Regex& pattern) {
  std::vector<ChapterPiece> pieces;
  heading_regex_pieces(text, pattern, collect_into(pieces));
  return pieces;
}

std::vector<ChapterPiece> split_by_blank_lines(std::string_view text) {
  std::vector<ChapterPiece> pieces;
  blank_line_pieces(text, collect_into(pieces));
  return pieces;
}

std::vector<ChapterPiece> split_by_markdown_headings(std::string_view text) {
  std::vector<ChapterPiece> pieces;
  markdown_pieces(text, collect_into(pieces));
  return pieces;
}

Result<std::vector<ChapterPiece>> split_chapters(std::string_view text, std::string_view rule,
                                                 const std::optional<std::string>& custom) {
  std::vector<ChapterPiece> pieces;
  if (auto ok = split_each(text, rule, custom, collect_into(pieces)); !ok) return fail(std::move(ok.error()));
  return pieces;
}

Result<ChapterSlices> split_chapters_in_place(std::string& text, std::string_view rule,
                                              const std::optional<std::string>& custom) {
  narrow_line_ends(text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  ChapterSlices out;
  auto ok = split_each(text, rule, custom, [&](std::string title, std::string_view content) {
    if (content.empty() || (content.data() >= begin && content.data() + content.size() <= end)) {
      out.pieces.push_back({std::move(title), content});
    } else {
      out.pieces.push_back({std::move(title), out.copies.emplace_back(content)});
    }
  });
  if (!ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace tz::io
