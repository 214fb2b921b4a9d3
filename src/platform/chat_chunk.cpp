#include "platform/chat_chunk.hpp"

#include <simdjson.h>

namespace tz::chat_chunk {

namespace {

// Chunks are a few hundred bytes; longer payloads take the strict path rather than grow the buffers kept
// per thread.
constexpr std::size_t kMaxPlainPayload = 16 * 1024;
// The parser refuses nesting of this many levels, far below the strict reading's own limit, so that every
// text it takes the strict reading takes too.
constexpr std::size_t kMaxDepth = 64;

simdjson::dom::parser* thread_parser() {
  thread_local simdjson::dom::parser parser;
  thread_local bool ready = parser.allocate(kMaxPlainPayload, kMaxDepth) == simdjson::SUCCESS;
  return ready ? &parser : nullptr;
}

// The member named `key` of `object` into `out`, `found` telling whether there is one; false when the key
// is given twice.
bool single_member(simdjson::dom::object object, std::string_view key, simdjson::dom::element& out,
                   bool& found) {
  found = false;
  for (simdjson::dom::key_value_pair member : object) {
    if (member.key != key) continue;
    if (found) return false;
    found = true;
    out = member.value;
  }
  return true;
}

}  // namespace

std::optional<PlainChunk> read_plain(std::string_view payload) {
  // A byte-order mark is refused by the strict reading; leave its wording to it.
  if (payload.size() > kMaxPlainPayload || payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  simdjson::dom::parser* parser = thread_parser();
  if (!parser) return std::nullopt;
  simdjson::dom::element root;
  simdjson::dom::object chunk;
  if (parser->parse(payload.data(), payload.size(), true).get(root) || root.get_object().get(chunk))
    return std::nullopt;
  simdjson::dom::element value;
  bool found = false;
  simdjson::dom::array choices;
  if (!single_member(chunk, "choices", value, found) || !found || value.get_array().get(choices))
    return std::nullopt;
  PlainChunk out;
  bool first = true;
  // Every choice must read, though only the first one's text is taken.
  for (simdjson::dom::element choice_value : choices) {
    simdjson::dom::object choice;
    simdjson::dom::object delta;
    if (choice_value.get_object().get(choice)) return std::nullopt;
    if (!single_member(choice, "delta", value, found) || !found || value.get_object().get(delta))
      return std::nullopt;
    if (!single_member(delta, "content", value, found)) return std::nullopt;
    std::string_view text;
    if (found && !value.is_null() && value.get_string().get(text)) return std::nullopt;
    if (first) out.text = text;
    first = false;
  }
  return out;
}

}  // namespace tz::chat_chunk
