// The server-sent-event reader of streamed chat answers. Input: a first line "anthropic" or anything else
// (the OpenAI wire style), then the body. However the body is cut into pieces on arrival, the reader hands
// out the same text and ends the same way as when it gets the body whole.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "services/providers/stream.hpp"

namespace {

struct Outcome {
  std::string text;
  std::vector<std::string> pieces;
  bool ended = false;
  bool failed = false;
};

Outcome read_in_pieces(bool anthropic, std::string_view body, std::size_t seed) {
  Outcome out;
  tz::StreamLineReader reader(anthropic, [&](std::string_view piece) {
    tz::fuzz::require(!piece.empty(), "empty delta");
    out.pieces.emplace_back(piece);
    return tz::StreamControl::Continue;
  });
  // Piece sizes cycle through a few lengths, shifted by the seed; seed 0 is the whole body at once.
  static constexpr std::size_t kSizes[] = {1, 2, 3, 5, 8, 13, 64, 700};
  std::size_t pos = 0, i = seed;
  while (pos < body.size()) {
    const std::size_t n = seed == 0 ? body.size() : kSizes[i++ % std::size(kSizes)];
    const std::string_view piece = body.substr(pos, n);
    pos += piece.size();
    if (!reader.feed(piece)) break;
  }
  out.text = reader.text();
  out.ended = reader.ended();
  out.failed = reader.error().has_value();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [style, body] = tz::fuzz::first_line(tz::fuzz::as_text(data, size));
  const bool anthropic = style == "anthropic";
  const Outcome whole = read_in_pieces(anthropic, body, 0);
  std::string joined;
  for (const auto& p : whole.pieces) joined += p;
  tz::fuzz::require(joined == whole.text, "text differs from the pieces handed out");
  for (std::size_t seed : {1u, 4u, 6u}) {
    const Outcome cut = read_in_pieces(anthropic, body, seed);
    tz::fuzz::require(cut.text == whole.text, "text depends on how the body arrives");
    tz::fuzz::require(cut.ended == whole.ended, "end depends on how the body arrives");
    tz::fuzz::require(cut.failed == whole.failed, "error depends on how the body arrives");
  }
  return 0;
}
