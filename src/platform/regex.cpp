#include "platform/regex.hpp"

#include <re2/re2.h>

namespace tz::regex {

namespace {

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

// RE2's \s, \d and \w are ASCII-only; the program's are Unicode-aware, so they are rewritten into explicit
// classes. Everything else goes to RE2 unchanged.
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

RE2::Options options(std::size_t memory_budget) {
  RE2::Options opt;
  opt.set_log_errors(false);
  opt.set_encoding(RE2::Options::EncodingUTF8);
  opt.set_case_sensitive(true);
  opt.set_max_mem(static_cast<int64_t>(memory_budget));
  return opt;
}

constexpr std::size_t kParseOnlyBudget = 64;

re2::StringPiece piece(std::string_view s) {
  return re2::StringPiece(s.data(), s.size());
}

}  // namespace

Regex::Regex(std::string pattern, std::shared_ptr<const re2::RE2> re)
    : pattern_(std::move(pattern)), re_(std::move(re)) {}

std::expected<Regex, CompileError> Regex::compile(std::string_view pattern, std::size_t memory_budget) {
  auto re = std::make_shared<const RE2>(piece(unicode_classes(pattern)), options(memory_budget));
  // RE2 builds the reverse program (used to locate where a match starts) only on first need, and a failure
  // then would read as "no match"; building it now refuses the pattern up front instead.
  if (re->ok() && re->ReverseProgramSize() >= 0) return Regex(std::string(pattern), std::move(re));
  if (re->ok() || re->error_code() == RE2::ErrorPatternTooLarge) {
    return std::unexpected(CompileError{CompileError::Kind::TooComplex, "pattern too large"});
  }
  // Describe the problem in the pattern as written, not in its rewritten form. A budget too small for any
  // program keeps this second look at parsing alone (RE2 reads a budget of 0 as unlimited, so not 0).
  RE2 original(piece(pattern), options(kParseOnlyBudget));
  const bool parses = original.ok() || original.error_code() == RE2::ErrorPatternTooLarge;
  if (!parses) return std::unexpected(CompileError{CompileError::Kind::Syntax, original.error()});
  // Only the rewritten form fails: the engine's words for the problem, with the pattern the user wrote in
  // place of the rewritten fragment the engine quotes.
  std::string reason = re->error();
  const std::string suffix = ": " + re->error_arg();
  if (!re->error_arg().empty() && reason.ends_with(suffix)) reason.resize(reason.size() - suffix.size());
  reason += ": ";
  reason += pattern;
  return std::unexpected(CompileError{CompileError::Kind::Syntax, std::move(reason)});
}

bool Regex::partial_match(std::string_view text) const {
  return re_->Match(piece(text), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Regex::partial_match_prefix(std::string_view text, std::size_t end) const {
  if (end > text.size()) end = text.size();
  return re_->Match(piece(text), 0, end, RE2::UNANCHORED, nullptr, 0);
}

bool Regex::full_match(std::string_view text) const {
  return re_->Match(piece(text), 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  re2::StringPiece m;
  if (!re_->Match(piece(text), from, text.size(), RE2::UNANCHORED, &m, 1)) return std::nullopt;
  return Match{static_cast<std::size_t>(m.data() - text.data()), m.size()};
}

}  // namespace tz::regex
