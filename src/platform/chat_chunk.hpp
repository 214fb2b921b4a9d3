// A fast read of one OpenAI-style stream chunk that builds no tree, for the thousands of small chunks of one
// streamed answer. Only the plain shape is read: an object with one "choices" member, an array of objects,
// each with one "delta" member, an object with at most one "content" member, null or a string. Every other
// chunk (a record in array form, a repeated member, a value of another type, a text the JSON parser refuses,
// deep nesting, a long payload) is left to the caller's strict reading, which alone decides about it.
#pragma once

#include <optional>
#include <string_view>

namespace tz::chat_chunk {

struct PlainChunk {
  // The first choice's content; empty when it has none (no choices, null, absent or empty). Valid until the
  // next read on this thread.
  std::string_view text;
};

// nullopt when the payload is not a plain chunk.
std::optional<PlainChunk> read_plain(std::string_view payload);

}  // namespace tz::chat_chunk
