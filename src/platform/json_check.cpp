#include "platform/json_check.hpp"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "shared/json_reader.hpp"

namespace tz::json_check {

namespace {

// The strict reader refuses a 128th level of nesting; this check counts the same way.
constexpr std::size_t kMaxDepth = 127;
// Enough values to reach the fault of any text the fast check refused, within bounded memory.
constexpr std::size_t kDetailMaxValues = 4'000'000;

bool fast_check(std::string_view text) {
  // One parser per thread: its buffers are reused between calls instead of allocated per file.
  thread_local simdjson::dom::parser parser = [] {
    simdjson::dom::parser p;
    // Only the depth is set here; the parser grows its buffers for each text as it needs.
    [[maybe_unused]] const auto set = p.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth);
    return p;
  }();
  simdjson::dom::element root;
  // A NUL byte is never JSON, but some readers take it for the end of the text.
  return text.find('\0') == std::string_view::npos &&
         parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

}  // namespace

bool is_valid(std::string_view text) {
  return fast_check(text);
}

std::optional<std::string> check(std::string_view text) {
  if (fast_check(text)) return std::nullopt;
  // Only a refused text pays for the strict reader, which names the fault and its place.
  auto strict = json::parse(text, kDetailMaxValues);
  if (!strict) return std::move(strict.error());
  // What the fast check alone refuses (a number past its range) is still JSON for every other reader.
  return std::nullopt;
}

}  // namespace tz::json_check
