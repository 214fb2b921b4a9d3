// The program's regular expressions, over RE2: linear-time matching, no look-around, no back-references.
// Patterns are UTF-8 and case-sensitive; \s, \d and \w are Unicode-aware (RE2's own are ASCII-only). Every
// pattern is compiled within a memory budget, so a pattern typed by a user cannot make a huge program whose
// matching crawls; such a pattern is refused as too complex.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tz::regex {

// Memory for one compiled pattern (its forward and reverse programs) and its matching caches: a quarter of
// RE2's default. Heading-sized patterns, Unicode classes repeated a few dozen times included, fit well.
inline constexpr std::size_t kDefaultMemoryBudget = std::size_t{2} << 20;

struct CompileError {
  enum class Kind {
    Syntax,      // the engine's description of the problem, naming the pattern as written, is in `reason`
    TooComplex,  // the pattern's program does not fit the memory budget
  };
  Kind kind;
  std::string reason;
};

struct Match {
  std::size_t offset;  // bytes from the start of the searched text
  std::size_t length;
};

// A compiled pattern. Cheap to copy (copies share the program) and safe to use from several threads.
class Regex {
 public:
  static std::expected<Regex, CompileError> compile(std::string_view pattern,
                                                    std::size_t memory_budget = kDefaultMemoryBudget);

  // Whether the pattern matches somewhere in `text`.
  bool partial_match(std::string_view text) const;
  // Whether a match lies wholly within the first `end` bytes of `text` (`end` on a character boundary). The
  // bytes after `end` are not searched but still count as context: "$" and "\b" see the text going on.
  bool partial_match_prefix(std::string_view text, std::size_t end) const;
  // Whether the pattern matches `text` whole.
  bool full_match(std::string_view text) const;
  // The leftmost match starting at or after byte `from`.
  std::optional<Match> find(std::string_view text, std::size_t from = 0) const;

  const std::string& pattern() const { return pattern_; }

 private:
  Regex(std::string pattern, std::shared_ptr<const re2::RE2> re);
  std::string pattern_;
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace tz::regex
