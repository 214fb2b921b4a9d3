#include "shared/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "shared/utf8.hpp"

namespace tz::json {

namespace {

// Nesting allowed by the parser; it keeps the recursive printers and readers far from the stack's end.
constexpr std::size_t kMaxDepth = 127;
constexpr std::string_view kDepthError = "recursion limit exceeded";

using Entries = std::vector<std::pair<const std::string, Value>>;

Entries& entries_of(Value& obj) {
  return static_cast<Entries&>(obj.get_ref<Value::object_t&>());
}
const Entries& entries_of(const Value& obj) {
  return static_cast<const Entries&>(obj.get_ref<const Value::object_t&>());
}

// Frees a document from its leaves up. The library's own destructor first moves a container's children into
// a newly allocated list; after an allocation failure that list may not be had, and a destructor that throws
// ends the program. Popping the children one by one allocates nothing.
void release(Value& v) noexcept {
  if (v.is_array()) {
    auto& items = v.get_ref<Value::array_t&>();
    while (!items.empty()) {
      release(items.back());
      items.pop_back();
    }
  } else if (v.is_object()) {
    Entries& members = entries_of(v);
    while (!members.empty()) {
      release(members.back().second);
      members.pop_back();
    }
  }
}

// Short enough to be built without allocating.
constexpr const char* kOutOfMemory = "out of memory";

// Line and column of the byte just before `end` (a count of bytes read), both from 1; column 0 only when
// nothing of the line was read.
std::string at_line_column(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = end > line_start ? end - line_start : 0;
  return fmt::format(" at line {} column {}", line, column);
}

thread_local ObjectReader::Anchor g_anchor;

// ---- long strings ----
//
// The library's lexer reads a string byte by byte into two growing buffers, which makes a chapter of
// millions of characters cost many times what copying it does. Long string literals are therefore read
// here, in runs, and the library parses the text with each of them replaced by "" (a "skeleton"); the
// builder puts the read strings back in their places. Whatever this reader is unsure of (a control
// character, an unknown escape, a lone surrogate, ill-formed UTF-8, a missing closing quote), and every
// text the skeleton fails on, goes to the library whole, so the values and the error texts stay its own.

// Below this many bytes a string costs the library little; above it a text is worth scanning.
constexpr std::size_t kLiftFrom = 1024;

// A long string, read, and its place among the text's string literals (keys included), counted from 0.
struct Lifted {
  std::size_t ordinal = 0;
  std::string value;
};

// Whether any of the 8 bytes of `w` is below 0x20 (a control character, never allowed raw in a string).
bool has_control_byte(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  return ((w - kOnes * 0x20) & ~w & kHigh) != 0;
}

// A run between escapes: no control character and well-formed UTF-8 (the library's rule: no overlong forms,
// no encoded surrogates, nothing past U+10FFFF).
bool plain_run_ok(std::string_view run) {
  std::size_t i = 0;
  for (; i + 8 <= run.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, run.data() + i, 8);
    if (has_control_byte(w)) return false;
  }
  for (; i < run.size(); ++i) {
    if (static_cast<unsigned char>(run[i]) < 0x20) return false;
  }
  return utf8::is_valid(run);
}

std::optional<char32_t> hex4(std::string_view s, std::size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[pos + k];
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// The value of a string literal's body (the bytes between its quotes) as the library reads it, or false
// when the library would refuse it (it then says why, in its own words).
bool read_string_body(std::string_view body, std::string& out) {
  out.clear();
  out.reserve(body.size());  // escapes only shorten the text
  std::size_t pos = 0;
  while (pos < body.size()) {
    const void* found = std::memchr(body.data() + pos, '\\', body.size() - pos);
    const std::size_t run_end =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) : body.size();
    const std::string_view run = body.substr(pos, run_end - pos);
    if (!plain_run_ok(run)) return false;
    out.append(run);
    if (!found) return true;
    pos = run_end + 1;
    if (pos >= body.size()) return false;
    const char e = body[pos++];
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out.push_back(e);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto cp = hex4(body, pos);
        if (!cp) return false;
        pos += 4;
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return false;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (pos + 2 > body.size() || body[pos] != '\\' || body[pos + 1] != 'u') return false;
          auto low = hex4(body, pos + 2);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
          pos += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        utf8::append(out, *cp);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// The offset of the quote that closes the string whose body starts at `from`: the first quote after an even
// run of backslashes. npos when there is none.
std::size_t closing_quote(std::string_view text, std::size_t from) {
  std::size_t pos = from;
  while (pos < text.size()) {
    const void* found = std::memchr(text.data() + pos, '"', text.size() - pos);
    if (!found) return std::string_view::npos;
    const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t k = q;
    while (k > from && text[k - 1] == '\\') --k;
    if ((q - k) % 2 == 0) return q;
    pos = q + 1;
  }
  return std::string_view::npos;
}

// The skeleton of `text` and its lifted strings, or nullopt when nothing is lifted or the library must read
// the text as it is. A quote outside a string always opens one for the library (or it fails before it), so
// the string literals counted here are the ones it reports, in the same order.
std::optional<std::string> lift_strings(std::string_view text, std::size_t lift_from,
                                        std::vector<Lifted>& out) {
  if (text.size() < 2 || text.size() - 2 < lift_from) return std::nullopt;  // no body that long fits
  std::string skeleton;
  std::size_t copied = 0;
  std::size_t pos = 0;
  for (std::size_t ordinal = 0;; ++ordinal) {
    const void* found = std::memchr(text.data() + pos, '"', text.size() - pos);
    if (!found) break;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    const std::size_t close = closing_quote(text, open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(open + 1, close - open - 1);
    pos = close + 1;
    if (body.size() < lift_from) continue;
    Lifted l;
    l.ordinal = ordinal;
    if (!read_string_body(body, l.value)) return std::nullopt;
    out.push_back(std::move(l));
    skeleton.append(text.substr(copied, open - copied));
    skeleton += "\"\"";
    copied = pos;
  }
  if (out.empty()) return std::nullopt;
  skeleton.append(text.substr(copied));
  return skeleton;
}

// Builds the document from SAX events. Object members are appended to the ordered map's underlying vector
// so repeated keys survive parsing (operator[] would merge them).
class Builder {
 public:
  Builder(std::string_view text, std::size_t max_values) : text_(text), max_values_(max_values) {}
  ~Builder() { release(root_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool b) { return place(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return place(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return place(Value(n)); }
  bool number_float(Value::number_float_t d, const std::string&) { return place(Value(d)); }
  bool string(std::string& s) { return place(Value(std::move(put_back(s)))); }
  bool binary(Value::binary_t&) { return fail_at_end("expected value"); }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(std::string& k) {
    key_ = std::move(put_back(k));
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    done_ = stack_.empty();
    return true;
  }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() {
    stack_.pop_back();
    done_ = stack_.empty();
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    set_error(map_message(ex.what(), last_token, position), position);
    return false;
  }

  // The strings read ahead of the parse, given back at their ordinals.
  void lifted(std::vector<Lifted>* strings) { lifted_ = strings; }

  Value take_root() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::string& put_back(std::string& s) {
    const std::size_t ordinal = strings_++;
    if (lifted_ && next_lifted_ < lifted_->size() && (*lifted_)[next_lifted_].ordinal == ordinal)
      return (*lifted_)[next_lifted_++].value;
    return s;
  }

  bool open(Value container) {
    if (!count_value()) return false;
    if (stack_.size() >= kMaxDepth) {
      set_error(std::string(kDepthError), offset_of_open(kMaxDepth + 1));
      return false;
    }
    Value* v = slot(std::move(container));
    stack_.push_back(v);
    return true;
  }

  bool place(Value v) {
    if (!count_value()) return false;
    slot(std::move(v));
    return true;
  }

  // The tree costs tens of bytes per value whatever the text spends on it ("0," is two), so a reader that
  // bounds its memory bounds the values; the parser gives no position here.
  bool count_value() {
    if (++values_ <= max_values_) return true;
    if (!error_) error_ = fmt::format("too many values (more than {})", max_values_);
    return false;
  }

  // Containers on the stack are each the last element of their parent, and only the innermost one grows, so
  // the pointers stay valid.
  Value* slot(Value v) {
    if (stack_.empty()) {
      done_ = !v.is_structured();
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      auto& arr = top->get_ref<Value::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    Entries& members = entries_of(*top);
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool fail_at_end(std::string msg) {
    set_error(std::move(msg), text_.size());
    return false;
  }

  void set_error(std::string msg, std::size_t byte_pos) {
    if (error_) return;
    error_ = msg + at_line_column(text_, byte_pos);
  }

  // Byte position (1-based) of the bracket that opens nesting level `depth`, found by a scan that skips
  // strings; the parser's event callbacks carry no position of their own.
  std::size_t offset_of_open(std::size_t depth) const {
    std::size_t level = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++level == depth) return i + 1;
      } else if (c == ']' || c == '}') {
        --level;
      }
    }
    return text_.size();
  }

  // The last significant byte before `position` (1-based count of bytes read).
  char last_significant(std::size_t position) const {
    std::size_t i = std::min(position, text_.size());
    while (i > 0) {
      const char c = text_[i - 1];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
      --i;
    }
    return '\0';
  }

  // Turns the parser's diagnostics into the wording the rest of the system's texts (and its peers) use.
  std::string map_message(std::string_view what, const std::string& last_token, std::size_t position) const {
    const auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    // Whatever the parser tripped over, it came after a complete value.
    if (done_) return "trailing characters";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("surrogate U+D800..U+DBFF")) return "lone leading surrogate in hex escape";
    if (has("surrogate U+DC00..U+DFFF")) return "invalid unicode code point";
    if (has("'\\u' must be followed") || has("forbidden character after backslash")) return "invalid escape";
    if (has("invalid number")) return "invalid number";
    if (has("number overflow")) return "number out of range";
    if (has("invalid literal")) {
      const char c = last_token.empty() ? '\0' : last_token[0];
      return (c == 't' || c == 'f' || c == 'n') ? "expected ident" : "expected value";
    }
    if (has("unexpected end of input")) {
      switch (last_significant(position)) {
        case '[':
          return "EOF while parsing a list";
        case '{':
          return "EOF while parsing an object";
        case ',':
        case ':':
        case '\0':
          return "EOF while parsing a value";
        default:
          break;
      }
      if (!stack_.empty()) {
        return stack_.back()->is_array() ? "EOF while parsing a list" : "EOF while parsing an object";
      }
      return "EOF while parsing a value";
    }
    if (has("expected end of input")) return "trailing characters";
    if (has("while parsing object key")) {
      return has("unexpected '}'") ? "trailing comma" : "key must be a string";
    }
    if (has("while parsing object separator")) return "expected `:`";
    if (has("while parsing array")) return "expected `,` or `]`";
    if (has("while parsing object")) return "expected `,` or `}`";
    if (has("unexpected ']'") && last_significant(position - 1) == ',') return "trailing comma";
    return "expected value";
  }

  std::string_view text_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::optional<std::string> error_;
  bool done_ = false;  // the top-level value is complete
  std::size_t max_values_;
  std::size_t values_ = 0;
  std::vector<Lifted>* lifted_ = nullptr;
  std::size_t next_lifted_ = 0;
  std::size_t strings_ = 0;  // string literals reported so far, keys included
};

// A number as the detail texts name it: the shortest digits that read back to the same double, written out
// in plain decimal (never an exponent), with ".0" added to whole numbers.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const long point = static_cast<long>(exp) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// Characters a quoted string in a detail text writes as \u{..}: controls, separators other than the space,
// common format characters and private use.
bool escaped_in_debug(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
      (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) {
    return true;
  }
  if ((c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x180E) return true;
  return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  utf8::for_each_char(s, [&](char32_t c) {
    switch (c) {
      case U'\0':
        out += "\\0";
        return;
      case U'\t':
        out += "\\t";
        return;
      case U'\r':
        out += "\\r";
        return;
      case U'\n':
        out += "\\n";
        return;
      case U'\\':
        out += "\\\\";
        return;
      case U'"':
        out += "\\\"";
        return;
      default:
        break;
    }
    if (escaped_in_debug(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      utf8::append(out, c);
    }
  });
  out += '"';
  return out;
}

template <class T>
Read<T> read_integer(const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(describe_invalid_value(v, expected));
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::unexpected(describe_invalid_value(v, expected));
      if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
        return std::unexpected(describe_invalid_value(v, expected));
      }
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        return std::unexpected(describe_invalid_value(v, expected));
      }
    }
    return static_cast<T>(i);
  }
  return std::unexpected(describe_mismatch(v, expected));
}

}  // namespace

namespace {

// The library's parse of `text` into a tree, with `lifted` strings (if any) put back in their places.
Read<Value> parse_text(std::string_view text, std::size_t max_values, std::vector<Lifted>* lifted) {
  Builder b(text, max_values);
  b.lifted(lifted);
  bool ok = false;
  try {
    ok = Value::sax_parse(text, &b, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));  // the partial tree goes with the builder
  } catch (const std::length_error&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
  if (!ok || b.error()) {
    return std::unexpected(b.error().value_or("expected value at line 1 column 1"));
  }
  return b.take_root();
}

}  // namespace

Read<Value> parse(std::string_view text, std::size_t max_values) {
  return detail::parse_lifting(text, max_values, kLiftFrom);
}

Read<Value> detail::parse_lifting(std::string_view text, std::size_t max_values, std::size_t lift_from) {
  // A byte-order mark is not JSON; the parser would skip it silently.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(std::string("expected value at line 1 column 1"));
  Read<Value> root = std::unexpected(std::string());
  bool parsed = false;
  try {
    std::vector<Lifted> lifted;
    if (auto skeleton = lift_strings(text, lift_from, lifted)) {
      root = parse_text(*skeleton, max_values, &lifted);
      parsed = root.has_value();  // a failure is read again from the text itself, to be told in its terms
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  } catch (const std::length_error&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
  if (!parsed) {
    root = parse_text(text, max_values, nullptr);
    if (!root) return root;
  }
  // The parser takes a NUL byte outside a string for the end of the text; whatever follows it is not read.
  // A value that parsed stands before the NUL, so the NUL is trailing.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    return std::unexpected("trailing characters" + at_line_column(text, nul + 1));
  return root;
}

bool is_depth_error(std::string_view detail) {
  return detail.starts_with(kDepthError);
}

AppError to_app_error(std::string detail) {
  return AppError::json(std::move(detail));
}

std::string unexpected_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Value::value_t::string:
      return "string " + debug_string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return "byte array";
    case Value::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string describe_mismatch(const Value& v, std::string_view expected) {
  detail::set_anchor({&v, false});
  return fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected);
}

std::string describe_invalid_value(const Value& v, std::string_view expected) {
  detail::set_anchor({&v, false});
  return fmt::format("invalid value: {}, expected {}", unexpected_text(v), expected);
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string invalid_length(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", found);
  std::string expected;
  if (variants.size() == 1) {
    expected = fmt::format("`{}`", variants[0]);
  } else if (variants.size() == 2) {
    expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (i > 0) expected += ", ";
      expected += fmt::format("`{}`", variants[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", found, expected);
}

Read<std::int64_t> read_i64(const Value& v) {
  return read_integer<std::int64_t>(v, "i64");
}
Read<std::int32_t> read_i32(const Value& v) {
  return read_integer<std::int32_t>(v, "i32");
}
Read<std::uint64_t> read_u64(const Value& v) {
  return read_integer<std::uint64_t>(v, "u64");
}
Read<std::uint32_t> read_u32(const Value& v) {
  return read_integer<std::uint32_t>(v, "u32");
}
Read<std::uint16_t> read_u16(const Value& v) {
  return read_integer<std::uint16_t>(v, "u16");
}
Read<std::uint8_t> read_u8(const Value& v) {
  return read_integer<std::uint8_t>(v, "u8");
}

Read<double> read_f64(const Value& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(describe_mismatch(v, "f64"));
}

Read<bool> read_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::unexpected(describe_mismatch(v, "a boolean"));
}

Read<std::string> read_string(const Value& v) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  return std::unexpected(describe_mismatch(v, "a string"));
}

Read<std::vector<std::string>> read_string_list(const Value& v) {
  return read<std::vector<std::string>>(v);
}

Read<std::vector<std::int64_t>> read_i64_list(const Value& v) {
  return read<std::vector<std::int64_t>>(v);
}

Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> variants) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // The externally tagged form of a unit variant: {"name": null}.
    const Entries& members = entries_of(v);
    if (members.size() != 1) return std::unexpected(describe_invalid_value(v, "map with a single key"));
    if (!members[0].second.is_null())
      return std::unexpected(describe_mismatch(members[0].second, "unit variant"));
    name = &members[0].first;
  } else {
    return std::unexpected(describe_mismatch(v, "string or map"));
  }
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) return i;
  }
  detail::set_anchor({&v, false});
  return std::unexpected(unknown_variant(*name, variants));
}

Read<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> variants) {
  return read_variant(v, std::span<const std::string_view>(variants.begin(), variants.size()));
}

bool is_null(const Value& v) {
  return v.is_null();
}
bool is_array(const Value& v) {
  return v.is_array();
}
bool is_object(const Value& v) {
  return v.is_object();
}
std::size_t array_size(const Value& v) {
  return v.is_array() ? v.size() : 0;
}
const Value& array_at(const Value& v, std::size_t i) {
  return v[i];
}

// ---- ObjectReader ----

// Error positions: a member or array value at index i reports at i (the order a streaming reader meets it);
// missing fields come after every member, in declared order; surplus array values come last.
ObjectReader::ObjectReader(const Value& v, std::string_view struct_name,
                           std::initializer_list<std::string_view> fields)
    : name_(struct_name) {
  init(v, std::span<const std::string_view>(fields.begin(), fields.size()));
}

ObjectReader::ObjectReader(const Value& v, std::string_view struct_name,
                           std::span<const std::string_view> fields)
    : name_(struct_name) {
  init(v, fields);
}

namespace {
thread_local FieldListing* t_listing = nullptr;
}  // namespace

ScopedFieldListing::ScopedFieldListing(FieldListing& listing) : previous_(t_listing) {
  t_listing = &listing;
}
ScopedFieldListing::~ScopedFieldListing() {
  t_listing = previous_;
}

void ObjectReader::note(std::string_view field, std::string kind, const char* need) {
  for (auto& f : listing_->fields) {
    if (f.name == field) {
      f.kind = std::move(kind);
      f.need = need;
      return;
    }
  }
}

void ObjectReader::init(const Value& v, std::span<const std::string_view> fields) {
  self_ = &v;
  fields_.assign(fields.begin(), fields.end());
  // Only the record itself is listed, not the records nested in it.
  if (t_listing && !t_listing->taken) {
    t_listing->taken = true;
    t_listing->record = name_;
    for (auto f : fields_) t_listing->fields.push_back({std::string(f), "any", ""});
    listing_ = t_listing;
  }
  slots_.assign(fields_.size(), Slot{});
  if (v.is_object()) {
    form_ = Form::Object;
    const Entries& members = entries_of(v);
    entries_ = members.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto idx = index_of(members[i].first);
      if (!idx) continue;  // unknown keys are skipped with their values
      Slot& s = slots_[*idx];
      if (s.value) {
        detail::set_anchor({&members[i].second, true});
        record(i, duplicate_field(fields_[*idx]));
        continue;
      }
      s.value = &members[i].second;
      s.pos = i;
    }
  } else if (v.is_array()) {
    form_ = Form::Array;
    entries_ = v.size();
    for (std::size_t i = 0; i < fields_.size() && i < entries_; ++i) {
      slots_[i].value = &v[i];
      slots_[i].pos = i;
    }
  } else {
    form_ = Form::Invalid;
    detail::set_anchor({&v, false});
    record(0, describe_mismatch(v, "struct " + name_));
  }
}

std::optional<std::size_t> ObjectReader::index_of(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return i;
  }
  return std::nullopt;
}

const Value* ObjectReader::take(std::string_view field, Need need, std::size_t& pos) {
  if (form_ == Form::Invalid) return nullptr;
  auto idx = index_of(field);
  if (!idx) {
    // A reader asked for a field it did not declare: a programming error, reported rather than ignored.
    detail::set_anchor({self_, false});
    record(std::numeric_limits<std::size_t>::max() - 2,
           fmt::format("field `{}` is not declared for struct {}", field, name_));
    return nullptr;
  }
  const Slot& s = slots_[*idx];
  if (s.value) {
    pos = s.pos;
    return s.value;
  }
  if (form_ == Form::Object) {
    if (need == Need::Required) {
      detail::set_anchor({self_, false});
      record(entries_ + *idx, missing_field(field));
    }
    return nullptr;
  }
  if (need != Need::Defaulted) {
    detail::set_anchor({self_, false});
    record(entries_ + *idx,
           invalid_length(*idx, fmt::format("struct {} with {} elements", name_, fields_.size())));
  }
  return nullptr;
}

const Value* ObjectReader::raw(std::string_view field) {
  std::size_t pos = 0;
  return take(field, Need::Defaulted, pos);
}

void ObjectReader::fail(std::string_view field, std::string detail) {
  auto idx = index_of(field);
  std::size_t pos = entries_ + fields_.size();
  if (idx) pos = slots_[*idx].value ? slots_[*idx].pos : entries_ + *idx;
  detail::set_anchor({idx && slots_[*idx].value ? slots_[*idx].value : self_, false});
  record(pos, std::move(detail));
}

void ObjectReader::record(std::size_t pos, std::string detail) {
  if (!error_ || pos < error_pos_) {
    error_ = std::move(detail);
    error_pos_ = pos;
    error_anchor_ = g_anchor;
  }
}

std::optional<std::string> ObjectReader::finish() {
  if (form_ == Form::Array && entries_ > fields_.size()) {
    detail::set_anchor({self_, false});
    record(std::numeric_limits<std::size_t>::max() - 1, invalid_length(entries_, "fewer elements in array"));
  }
  // Nested readers report through their caller: leave the winning error's anchor as the latest one.
  if (error_) g_anchor = error_anchor_;
  return error_;
}

// ---- documents with positions ----

namespace detail {

void set_anchor(ObjectReader::Anchor a) {
  g_anchor = a;
}
ObjectReader::Anchor anchor() {
  return g_anchor;
}

struct Document::Impl {
  std::string_view text;
  Value root;
  ~Impl() { release(root); }

  struct Span {
    std::size_t key_end = 0;
    std::size_t end = 0;
  };

  std::size_t skip_ws(std::size_t pos) const {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
      ++pos;
    }
    return pos;
  }
  // `pos` is at the opening quote; returns the offset after the closing one.
  std::size_t skip_string(std::size_t pos) const {
    for (++pos; pos < text.size(); ++pos) {
      if (text[pos] == '\\') {
        ++pos;
      } else if (text[pos] == '"') {
        return pos + 1;
      }
    }
    return pos;
  }
  // Walks the (already validated) text alongside the tree and notes where `target` ends (and where the key
  // of its member ends). The tree holds the values in document order, repeated keys included, so the two
  // walks stay in step. Done only when an error is to be placed, so a good document costs nothing here.
  std::size_t walk(const Value& v, std::size_t pos, const Value* target, Span& found) const {
    pos = skip_ws(pos);
    if (v.is_object()) {
      ++pos;  // {
      for (const auto& [k, member] : entries_of(v)) {
        pos = skip_string(skip_ws(pos));
        const std::size_t key_end = pos;
        pos = skip_ws(pos) + 1;  // :
        pos = walk(member, pos, target, found);
        if (&member == target) found.key_end = key_end;
        pos = skip_ws(pos);
        if (pos < text.size() && text[pos] == ',') ++pos;
      }
      pos = skip_ws(pos) + 1;  // }
    } else if (v.is_array()) {
      ++pos;  // [
      for (const auto& item : v) {
        pos = skip_ws(walk(item, pos, target, found));
        if (pos < text.size() && text[pos] == ',') ++pos;
      }
      pos = skip_ws(pos) + 1;  // ]
    } else if (v.is_string()) {
      pos = skip_string(pos);
    } else {
      while (pos < text.size() && text[pos] != ',' && text[pos] != ']' && text[pos] != '}' &&
             text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r') {
        ++pos;
      }
    }
    if (&v == target) found.end = pos;
    return pos;
  }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Read<Document> Document::parse(std::string_view text, std::size_t max_values) {
  auto impl = std::make_unique<Impl>();  // before the tree exists, so a failure here has nothing to free
  impl->text = text;
  auto root = json::parse(text, max_values);
  if (!root) return std::unexpected(std::move(root.error()));
  impl->root = std::move(*root);
  return Document(std::move(impl));
}

const Value& Document::root() const {
  return impl_->root;
}

std::string Document::locate(std::string detail) const {
  std::size_t end = impl_->text.size();
  if (g_anchor.value) {
    Impl::Span found{0, std::string_view::npos};
    impl_->walk(impl_->root, 0, g_anchor.value, found);
    if (found.end != std::string_view::npos) end = g_anchor.key_end ? found.key_end : found.end;
  }
  return detail + at_line_column(impl_->text, end);
}

std::string out_of_memory() {
  return kOutOfMemory;
}

}  // namespace detail

// ---- command arguments ----

Read<const Value*> find_arg(const Value& args, std::string_view key) {
  if (!args.is_object()) return static_cast<const Value*>(nullptr);
  const Value* found = nullptr;
  for (const auto& [k, v] : entries_of(args)) {
    if (k != key) continue;
    if (found) return std::unexpected(duplicate_field(key));
    found = &v;
  }
  return found;
}

std::string missing_arg(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace tz::json
