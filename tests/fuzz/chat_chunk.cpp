// The fast reading of streamed chat chunks against the strict one. Input: one data line's payload. Whenever
// the fast reading takes a chunk, the strict reading must take it too and give the same piece (no piece when
// the fast text is empty); a chunk the fast reading leaves alone is the strict reading's alone.
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/chat_chunk.hpp"
#include "services/providers/stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload = tz::fuzz::as_text(data, size);
  const auto fast = tz::chat_chunk::read_plain(payload);
  if (!fast) return 0;
  const std::string fast_text(fast->text);
  const std::optional<std::string> strict = tz::read_openai_piece_strictly(payload);
  if (fast_text.empty()) {
    tz::fuzz::require(!strict.has_value(), "the fast reading found no piece where the strict one found one");
  } else {
    tz::fuzz::require(strict.has_value(), "the fast reading took a chunk the strict one refuses");
    tz::fuzz::require(*strict == fast_text, "the two readings give different pieces");
  }
  return 0;
}
