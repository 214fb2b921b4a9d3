// Novel text as it comes in: bytes decoded by the novel reader, then cut into chapters by a rule and an
// optional pattern. Input: a first line with the rule, a second line with the custom pattern (used by the
// rule "regex"; an empty line means none), then the file's bytes.
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/io/chapter_split.hpp"
#include "services/io/text_decode.hpp"
#include "shared/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  auto [rule, after_rule] = fuzz::first_line(fuzz::as_text(data, size));
  auto [pattern, bytes] = fuzz::first_line(after_rule);
  const std::optional<std::string> custom =
      pattern.empty() ? std::nullopt : std::optional<std::string>(std::string(pattern));

  const std::string text = io::decode_text_bytes(std::string(bytes));
  fuzz::require(utf8::is_valid(text), "decoded text is not valid UTF-8");

  auto pieces = io::split_chapters(text, rule, custom);
  if (!pieces) {
    fuzz::require(rule == "regex" && custom.has_value(), "only a custom pattern can fail");
    fuzz::require(pieces.error().is(AppError::Kind::InvalidInput), "pattern error kind");
    fuzz::require(pieces.error().text().starts_with("正则无效: "), "pattern error text");
    return 0;
  }
  for (const auto& p : *pieces) {
    fuzz::require(utf8::is_valid(p.title), "title is not valid UTF-8");
    fuzz::require(utf8::is_valid(p.content), "content is not valid UTF-8");
    fuzz::require(p.content.size() <= text.size(), "content longer than the text");
    fuzz::require(p.content == utf8::trim(p.content), "content not trimmed");
  }
  return 0;
}
