// JSON text out: compact, non-ASCII characters written raw, keys in the order the value holds them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tz::json {

// Compact text ("{"a":1}"); ill-formed UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string dump(const nlohmann::ordered_json& v);
std::string dump(const nlohmann::json& v);
// Two-space indented text with ": " after keys; empty arrays and objects stay "[]" and "{}".
std::string dump_pretty(const nlohmann::ordered_json& v, int indent = 2);
std::string dump_pretty(const nlohmann::json& v, int indent = 2);

// Appends the text dump() (indent < 0) or dump_pretty(v, indent) writes for `v`. Strings are copied in runs
// rather than byte by byte, so a reply that carries a whole chapter costs about one copy of it.
void append_dump(std::string& out, const nlohmann::ordered_json& v, int indent = -1);
void append_dump(std::string& out, const nlohmann::json& v, int indent = -1);
// Appends `s` as a JSON string literal the way dump() writes strings: quotes, backslash escapes for '"',
// '\\' and control characters, everything else raw, ill-formed UTF-8 as U+FFFD.
void append_string(std::string& out, std::string_view s);
// The number of bytes append_string() writes for `s`.
std::size_t string_size(std::string_view s);

// Compact JSON text written straight into a buffer, for replies too large to build as a tree first (a long
// chapter list with every chapter's text). The caller writes keys and values in order; the writer puts the
// commas and colons.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  // An object member's name; its value follows.
  Writer& key(std::string_view name);
  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(std::int64_t n);
  Writer& value(bool b);
  Writer& null();

 private:
  void separate();

  std::string& out_;
  std::vector<bool> has_items_;  // per open container: whether it has an item yet
  bool after_key_ = false;
};

// Where JSON text written in one pass goes. A writer appends to room() and calls item_done() after each whole
// item; a sink that streams hands on what the room holds there and empties it, so a listing of a whole book
// need not be held whole.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Once, before the first byte is written, with the whole text's size (0 when the writer does not know it).
  virtual void begin(std::size_t size) = 0;
  // The text written and not yet handed on; the same string for the whole text.
  virtual std::string& room() = 0;
  virtual void item_done() {}
};

// The whole text in one string, its room taken once, at begin().
class WholeText final : public TextSink {
 public:
  void begin(std::size_t size) override;
  std::string& room() override { return text; }

  std::string text;
};

}  // namespace tz::json
