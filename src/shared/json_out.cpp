/*
 * Turns JSON trees, single strings or a caller's sequence of calls into JSON text appended to a
 * std::string. Trees go through the recursive put_value(), and Writer produces compact text
 * without a tree, tracking commas per open container. Both send keys and strings through
 * append_string(), so escaping and UTF-8 repair are the same on either path. string_size() runs
 * that same string code with a counter in place of the buffer.
 */
#include "shared/json_out.hpp"

#include <fmt/format.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "shared/large_buffer.hpp"
#include "shared/utf8.hpp"

namespace tz::json {

namespace {
template <class J>
std::string dump_with(const J& v, int indent) {
  std::string out;
  append_dump(out, v, indent);
  return out;
}

// The library's layout (compact, or `step` spaces a level with ": " after keys), with strings written by
// append_string(): the library's own serializer decodes every byte of every string on its own.
template <class J>
void put_value(std::string& out, const J& v, int step, std::size_t depth) {
  using T = typename J::value_t;
  // A step of 0 still counts as pretty: line breaks without indentation. line() runs only when
  // this holds, so its cast never sees a negative step.
  const bool pretty = step >= 0;
  const auto line = [&](std::size_t level) {
    out += '\n';
    out.append(level * static_cast<std::size_t>(step), ' ');
  };
  switch (v.type()) {
    case T::null:
      out += "null";
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case T::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<std::int64_t>());
      return;
    // Unsigned values have their own case because those above the int64 maximum would come out
    // negative through the signed one.
    case T::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", v.template get<std::uint64_t>());
      return;
    case T::string:
      append_string(out, v.template get_ref<const std::string&>());
      return;
    case T::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        if (pretty) line(depth + 1);
        put_value(out, item, step, depth + 1);
      }
      if (pretty) line(depth);
      out += ']';
      return;
    }
    case T::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) line(depth + 1);
        append_string(out, it.key());
        out += pretty ? ": " : ":";
        put_value(out, it.value(), step, depth + 1);
      }
      if (pretty) line(depth);
      out += '}';
      return;
    }
    default:
      // Floating point numbers (and kinds no tree of ours holds) as the library writes them.
      out += v.dump(-1, ' ', false, J::error_handler_t::replace);
      return;
  }
}
}  // namespace

void append_dump(std::string& out, const nlohmann::ordered_json& v, int indent) {
  put_value(out, v, indent, 0);
}
// nlohmann::json iterates its keys sorted, while ordered_json keeps insertion order, so the two
// overloads can write the same members in different orders.
void append_dump(std::string& out, const nlohmann::json& v, int indent) {
  put_value(out, v, indent, 0);
}

std::string dump(const nlohmann::ordered_json& v) {
  return dump_with(v, -1);
}
std::string dump(const nlohmann::json& v) {
  return dump_with(v, -1);
}
std::string dump_pretty(const nlohmann::ordered_json& v, int indent) {
  return dump_with(v, indent);
}
std::string dump_pretty(const nlohmann::json& v, int indent) {
  return dump_with(v, indent);
}

namespace {

// Bytes that cannot stand raw inside a JSON string.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

// Whether any of eight bytes needs an escape: a control character, '"' or '\\' (exact, no false alarms).
constexpr bool word_needs_escape(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  // XOR turns the sought byte into zero, which has_zero detects. The last test subtracts 0x20 from
  // each byte: 0x0A becomes 0xEA, whose high bit is set, and is flagged. 0xC3 becomes 0xA3, but ~v
  // clears its high bit, so non-ASCII bytes pass.
  return has_zero(v ^ (kOnes * '"')) || has_zero(v ^ (kOnes * '\\')) ||
         ((v - kOnes * 0x20) & ~v & kHighs) != 0;
}

// Where string text goes: appended to a buffer, or only counted.
struct Appender {
  std::string& out;
  void add(std::string_view s) { out.append(s); }
  void add(char c) { out.push_back(c); }
};
// Offers the same add() calls as Appender, so put_string() takes identical steps for both and the
// count cannot drift from the text written.
struct Counter {
  std::size_t n = 0;
  void add(std::string_view s) { n += s.size(); }
  void add(char) { ++n; }
};

template <class Out>
void put_escape(Out& out, unsigned char c) {
  switch (c) {
    case '"':
      out.add("\\\"");
      break;
    case '\\':
      out.add("\\\\");
      break;
    case '\b':
      out.add("\\b");
      break;
    case '\f':
      out.add("\\f");
      break;
    case '\n':
      out.add("\\n");
      break;
    case '\r':
      out.add("\\r");
      break;
    case '\t':
      out.add("\\t");
      break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.add(std::string_view(u, 6));
    }
  }
}

// A run free of escapes, valid stretches whole and each ill-formed subpart as U+FFFD.
template <class Out>
void put_plain(Out& out, std::string_view run) {
  while (!run.empty()) {
    const auto bad = utf8::first_invalid(run);
    if (!bad) {
      out.add(run);
      return;
    }
    out.add(run.substr(0, *bad));
    out.add(std::string_view("\xEF\xBF\xBD"));  // U+FFFD
    // Drops the valid prefix together with the ill-formed bytes just replaced, so the next search
    // starts on unread text.
    run.remove_prefix(*bad + utf8::decode_step(run, *bad).length);
  }
}

template <class Out>
void put_string(Out& out, std::string_view s) {
  out.add('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Eight bytes at a time past stretches that need no escape (long texts are mostly such stretches).
    while (n - i >= 8) {
      // memcpy because p + i need not be aligned for a 64-bit load. With 20 plain bytes, i goes 0,
      // 8, 16 and the last four are checked singly.
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    // The word loop can end exactly at n, as with 16 plain bytes, and p[n] must not be read.
    if (i >= n) break;
    if (!needs_escape(p[i])) continue;
    // Cutting here never splits a valid character, since the bytes that need escapes are ASCII and
    // do not occur inside a multi-byte UTF-8 sequence.
    put_plain(out, s.substr(start, i - start));
    put_escape(out, p[i]);
    start = i + 1;
  }
  put_plain(out, s.substr(start));
  out.add('"');
}

}  // namespace

void append_string(std::string& out, std::string_view s) {
  Appender a{out};
  put_string(a, s);
}

// Costs a full scan of the text but builds nothing. The three bytes a"b count as 6: two enclosing
// quotes, a, the two-byte escape and b.
std::size_t string_size(std::string_view s) {
  Counter c;
  put_string(c, s);
  return c.n;
}

// Called before each key, value and opening bracket. For {"a":1,"b":2}, key a finds false and sets
// it to true, value 1 only clears after_key_, and key b finds true and writes the comma. Outside
// any container nothing is written.
void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

Writer& Writer::begin_object() {
  // Must come before the push, so that the comma is decided by the parent container and not by the
  // new, empty one.
  separate();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}
Writer& Writer::end_object() {
  out_ += '}';
  // Returns to the parent's comma state. Each end call needs a matching begin, because pop_back()
  // on an empty vector is undefined.
  has_items_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  append_string(out_, name);
  out_ += ':';
  // Makes the next separate() skip the comma, since the member was already counted when its key
  // was written.
  after_key_ = true;
  return *this;
}
Writer& Writer::value(std::string_view s) {
  separate();
  append_string(out_, s);
  return *this;
}
Writer& Writer::value(std::int64_t n) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", n);
  return *this;
}
Writer& Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}

void WholeText::begin(std::size_t size) {
  reserve_large(text, size);
}

}  // namespace tz::json
