/*
 * Separates a YAML block between two `---` lines at the top of a novel from the text below it, and
 * turns that block into typed metadata. The splitter evens out line ends, finds the fences and
 * applies the size cap, then passes the block to the YAML parser. The parser counts nodes before
 * building the tree, and a reader then checks the whole tree against depth and expansion limits
 * before it picks out fields. The reader reports problems by throwing, and the parser turns these
 * into error texts. It also needs the source text, because an empty value and a written null look
 * alike in the tree.
 */
#include "services/io/front_matter.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/yaml.hpp"
#include "services/bible/bible_sections.hpp"
#include "services/bible/display_text.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace {

using Value = nlohmann::ordered_json;

// Nesting allowed in a document, the nodes it may hold as written, and what following aliases may cost:
// every visit of a node counts, so a node reached through an alias a thousand times costs a thousand.
constexpr int kMaxDepth = 128;
// Applied by counting the source before the tree is built, so it bounds the memory the tree can
// take.
constexpr std::size_t kMaxNodes = 200'000;
// A 1,000-item list aliased 300 times is about 1,300 nodes as written but over 300,000 visits, so
// it passes the limit above and is stopped by this one.
constexpr std::size_t kMaxNodeVisits = 200'000;
// 32 MiB, added up at every visit, so one long text repeated through aliases counts once for each
// use.
constexpr std::size_t kMaxScalarBytes = 32u << 20;

// Thrown by the reader and caught in parse_novel_meta_yaml. It does not derive from
// std::exception, so it needs its own catch clause there.
struct YamlError {
  std::string text;
};

std::string at_mark(std::string detail, const yaml::Mark& m) {
  if (m.is_null()) return detail;
  return fmt::format("{} at line {} column {}", detail, m.line + 1, m.column + 1);
}

// Does not return, which is why callers such as scalar_text can end with it and give no value.
[[noreturn]] void raise(std::string detail, const yaml::Node& n) {
  throw YamlError{at_mark(std::move(detail), n.mark())};
}

// Characters that may follow a complete null word; with any other, as in "nullable", the word is
// only the start of a longer text.
bool is_plain_end(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
}

// The YAML library turns both an empty value and a written null (~, null, Null, NULL) into a null node; the
// two differ here (a title written ~ is the text "~", an empty one is empty), so look at the source at the
// node's mark. An empty value's mark points at whatever follows it, which may be a key spelled like a null.
std::optional<std::string_view> null_spelling(const yaml::Node& n, std::string_view src) {
  // Answers the null as it was written, or nullopt when the value is empty. The view points into
  // `src`.
  const yaml::Mark m = n.mark();
  // The position is used as an index, so it is checked first; a value left empty at the very end
  // of the text has nothing at its mark.
  if (m.is_null() || m.pos < 0 || static_cast<std::size_t>(m.pos) >= src.size()) return std::nullopt;
  std::string_view rest = src.substr(static_cast<std::size_t>(m.pos));
  // An anchored node's mark is at its anchor; what is written follows the anchor's name.
  if (rest.starts_with('&')) {
    // If the anchor's name runs to the end of the text or into a flow character such as "," or
    // "]", no value was written after it.
    std::size_t end = rest.find_first_of(" \t\r\n,[]{}");
    if (end == std::string_view::npos ||
        std::string_view(" \t\r\n").find(rest[end]) == std::string_view::npos) {
      return std::nullopt;
    }
    std::size_t value = rest.find_first_not_of(" \t\r\n", end);
    if (value == std::string_view::npos) return std::nullopt;
    rest = rest.substr(value);
  }
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) continue;
    std::string_view after = rest.substr(word.size());
    // No two of the words can start the same text, so a failed end test settles the matter without
    // trying the others.
    if (!after.empty() && !is_plain_end(after.front())) return std::nullopt;
    // For an empty `title:` followed by a line `null: x`, the mark sits on `null`. The colon,
    // itself followed by a space or another ending, shows that the word is the next key and not
    // the title's value.
    std::size_t i = after.find_first_not_of(" \t");
    if (i != std::string_view::npos && after[i] == ':' &&
        (i + 1 == after.size() || is_plain_end(after[i + 1]))) {
      return std::nullopt;  // a key that follows an empty value
    }
    return rest.substr(0, word.size());
  }
  return std::nullopt;
}

std::string found_text(const yaml::Node& n) {
  switch (n.type()) {
    case yaml::NodeType::Null:
      return "unit value";
    case yaml::NodeType::Scalar:
      // Quotes at most 64 bytes, so a long text in the wrong place does not fill the error
      // message.
      return fmt::format("string \"{}\"", std::string_view(n.scalar()).substr(0, 64));
    case yaml::NodeType::Sequence:
      return "sequence";
    case yaml::NodeType::Map:
      return "map";
    default:
      return "undefined";
  }
}

// ---- core-schema typing of plain scalars ----

bool all_digits(std::string_view s, int radix) {
  // Refusing an empty string makes a bare "-" or "0x" fall through to plain text.
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = radix == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
              : radix == 8 ? (c >= '0' && c <= '7')
              : radix == 2 ? (c == '0' || c == '1')
                           : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Leading zeros followed by digits (007) are a string, not a number.
bool digits_but_not_number(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  // The sign is already gone, so "-007" is text too. A single "0" is a number, and "0.5" passes on
  // because its point is not a digit.
  return s.size() > 1 && s.front() == '0' && all_digits(s.substr(1), 10);
}

// Answers nullopt for whatever is not an integer that fits 64 bits; type_plain_scalar then tries
// the text as a decimal number.
std::optional<Value> parse_int(std::string_view s) {
  bool negative = false;
  std::string_view body = s;
  if (body.starts_with('+')) {
    body.remove_prefix(1);
  } else if (body.starts_with('-')) {
    negative = true;
    body.remove_prefix(1);
  }
  int radix = 10;
  // The prefix is looked for after the sign, so "-0x1F" gives -31.
  if (body.starts_with("0x")) {
    radix = 16;
  } else if (body.starts_with("0o")) {
    radix = 8;
  } else if (body.starts_with("0b")) {
    radix = 2;
  }
  if (radix != 10) body.remove_prefix(2);
  if (!all_digits(body, radix)) return std::nullopt;
  if (radix == 10 && digits_but_not_number(s)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, radix);
  // A value beyond 64 bits, such as 18446744073709551616, is no integer here; parse_float then
  // reads it with the precision of a double.
  if (ec != std::errc() || p != body.data() + body.size()) return std::nullopt;
  if (!negative) {
    // Signed storage is preferred; only values above the signed maximum, from 9223372036854775808
    // on, are stored unsigned, so they stay exact.
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Value(static_cast<std::int64_t>(magnitude));
    return Value(magnitude);
  }
  constexpr std::uint64_t kMinMagnitude =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  if (magnitude > kMinMagnitude) return std::nullopt;
  // The lowest signed value is answered directly: its magnitude is one more than the signed
  // maximum, so it cannot be made by negating a signed number.
  if (magnitude == kMinMagnitude) return Value(std::numeric_limits<std::int64_t>::min());
  return Value(-static_cast<std::int64_t>(magnitude));
}

// Decimal floating point: digits with an optional fraction (or a fraction alone) and an optional exponent.
std::optional<double> parse_float(std::string_view s) {
  std::string_view unsigned_part = s;
  if (unsigned_part.starts_with('+')) {
    unsigned_part.remove_prefix(1);
    // One sign is enough: "+-5" and "++5" are texts.
    if (unsigned_part.starts_with('+') || unsigned_part.starts_with('-')) return std::nullopt;
  }
  for (std::string_view w : {".inf", ".Inf", ".INF"}) {
    if (unsigned_part == w) return std::numeric_limits<double>::infinity();
  }
  for (std::string_view w : {"-.inf", "-.Inf", "-.INF"}) {
    if (s == w) return -std::numeric_limits<double>::infinity();
  }
  for (std::string_view w : {".nan", ".NaN", ".NAN"}) {
    if (s == w) return std::numeric_limits<double>::quiet_NaN();
  }
  std::string_view t = unsigned_part;
  // A rewritten copy for from_chars, with a digit on both sides of the point: ".5" becomes "0.5",
  // "5." becomes "5.0". A leading plus, which from_chars refuses, is left out.
  std::string norm;
  if (t.starts_with('-')) {
    norm += '-';
    t.remove_prefix(1);
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++int_digits;
  norm += int_digits ? std::string(t.substr(0, i)) : std::string("0");
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac_digits;
    norm += '.';
    norm += frac_digits ? std::string(t.substr(start, frac_digits)) : std::string("0");
  }
  // At least one digit is needed before the exponent, so ".", "-" and "e5" are texts.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    norm += 'e';
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
    std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // An exponent mark without digits, as in "1e", makes the whole scalar text.
    if (i == start) return std::nullopt;
    norm += t.substr(start, i - start);
  }
  // Anything left over, as in "1.2.3" or "12 pages", means the scalar was not a number.
  if (i != t.size()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), d);
  // from_chars reports too large and too small with the same code, so the exponent's sign decides:
  // "1e400" stays text, "1e-400" reads as 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large is not a finite number and stays text; too small reads as zero.
    bool tiny = norm.find("e-") != std::string::npos;
    if (!tiny) return std::nullopt;
    return norm.starts_with('-') ? -0.0 : 0.0;
  }
  if (ec != std::errc() || p != norm.data() + norm.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

Value type_plain_scalar(const std::string& s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  // Integers go first because parse_float would accept "12" as well and make it a double.
  if (auto i = parse_int(s)) return std::move(*i);
  // The test is repeated here because parse_float alone would read "007" as 7.
  if (!digits_but_not_number(s)) {
    if (auto d = parse_float(s)) {
      if (!std::isfinite(*d)) return nullptr;  // .inf and .nan have no display text
      return *d;
    }
  }
  return s;
}

// ---- walking the document ----

class Reader {
 public:
  // Keeps only a view, so the text must outlive the reader. It must also be the very text the
  // nodes were loaded from, as their marks are positions in it.
  explicit Reader(std::string_view src) : src_(src) {}

  // Charges one visit to the budget. Every walk goes through here, so repeated aliases are paid
  // for each time they are followed.
  void visit(const yaml::Node& n) {
    if (++visits_ > kMaxNodeVisits) raise("YAML 别名展开超出上限（节点过多）", n);
    if (n.is_scalar()) {
      scalar_bytes_ += n.scalar().size();
      if (scalar_bytes_ > kMaxScalarBytes) raise("YAML 别名展开超出上限（文本过大）", n);
    }
  }

  // Nesting and expansion limits over the whole document, ignored keys included.
  void check(const yaml::Node& n, int depth) {
    // Charged before going deeper, so an expansion stops at the node that passes the limit.
    visit(n);
    if (n.is_sequence() || n.is_map()) {
      // The root has depth 1, so 128 nested containers pass and the 129th is refused. Scalars at
      // any depth do not count.
      if (depth > kMaxDepth) raise("recursion limit exceeded", n);
      if (n.is_sequence()) {
        for (const auto& item : n.items()) check(item, depth + 1);
      } else {
        for (const auto& [key, value] : n.entries()) {
          // YAML allows a list or map as a key, so keys are walked like values.
          check(key, depth + 1);
          check(value, depth + 1);
        }
      }
    }
  }

  // Any node as a generic value: plain scalars typed by the core schema, other scalars texts.
  Value generic(const yaml::Node& n, int depth) {
    visit(n);
    switch (n.type()) {
      case yaml::NodeType::Scalar:
        // An unquoted 12 becomes a number and an unquoted true a boolean, while quoted ones stay
        // texts.
        if (n.tag() == "?") return type_plain_scalar(n.scalar());
        return n.scalar();
      case yaml::NodeType::Sequence: {
        if (depth > kMaxDepth) raise("recursion limit exceeded", n);
        Value out = Value::array();
        for (const auto& item : n.items()) out.push_back(generic(item, depth + 1));
        return out;
      }
      case yaml::NodeType::Map: {
        if (depth > kMaxDepth) raise("recursion limit exceeded", n);
        Value out = Value::object();
        for (const auto& [key, value] : n.entries()) {
          // Later entries of a repeated key win.
          out[key_text(key, depth + 1)] = generic(value, depth + 1);
        }
        return out;
      }
      default:
        return nullptr;
    }
  }

  std::string key_text(const yaml::Node& k, int depth) {
    if (k.is_scalar()) return k.scalar();
    // A key written ~ is kept as "~"; an empty key becomes the empty string.
    if (k.is_null()) return std::string(null_spelling(k, src_).value_or(""));
    // JSON objects take only text keys, so a list or map used as a key is turned into display
    // text.
    return value_to_display_text(generic(k, depth));
  }

  std::string display(const yaml::Node& n) {
    // Within a seed record the value really sits at depth 4 (root, list, record, value). Starting
    // at 2 is therefore no stricter than check(), which has already limited the true depth.
    std::string t = value_to_display_text(generic(n, 2));
    // Cut at a character boundary, so the cap does not leave half a UTF-8 character at the end.
    if (t.size() > kMaxSeedTextBytes) t.resize(utf8::floor_char_boundary(t, kMaxSeedTextBytes));
    return t;
  }

  // title, genre, summary, cover: the scalar as written, untyped.
  std::string scalar_text(const yaml::Node& n, std::string_view field) {
    // Skips number typing on purpose of form: `title: 007` stays "007" and `title: 1.50` keeps its
    // last zero.
    visit(n);
    if (n.is_scalar()) return n.scalar();
    if (n.is_null()) return std::string(null_spelling(n, src_).value_or(""));
    // Only a list, a map or an undefined node gets here; those have no single text to take.
    raise(fmt::format("{}: invalid type: {}, expected a string", field, found_text(n)), n);
  }

  // Walks the entries of a record mapping; a known field given twice is an error, unknown keys are skipped.
  template <class F>
  void fields(const yaml::Node& map, std::string_view path, std::initializer_list<std::string_view> known,
              F&& on_field) {
    std::set<std::string_view> seen;
    for (const auto& [key_node, value] : map.entries()) {
      // Keys that are not scalars cannot match a known name, so they are skipped like unknown
      // ones.
      if (!key_node.is_scalar()) continue;
      const std::string& key = key_node.scalar();
      for (std::string_view f : known) {
        if (key != f) continue;
        // Stricter than generic(), where the later entry wins: a repeated known field here would
        // silently replace text the writer gave. `seen` holds views of the names in `known`.
        if (!seen.insert(f).second) {
          raise(path.empty() ? fmt::format("duplicate field `{}`", f)
                             : fmt::format("{}: duplicate field `{}`", path, f),
                key_node);
        }
        on_field(f, value);
      }
    }
  }

  // A seed list: a sequence, or nothing at all (an empty value).
  template <class T, class F>
  std::vector<T> seed_list(const yaml::Node& n, std::string_view field, std::string_view record,
                           F&& read_seed) {
    visit(n);
    std::vector<T> out;
    // `characters:` with nothing after it is an empty list, but `characters: ~` is a written value
    // and is refused below as a wrong type.
    if (n.is_null() && !null_spelling(n, src_)) return out;
    if (!n.is_sequence()) {
      raise(fmt::format("{}: invalid type: {}, expected a sequence", field, found_text(n)), n);
    }
    std::size_t index = 0;
    for (const auto& item : n.items()) {
      visit(item);
      // The index starts at 0 and counts empty entries too, so an error at "characters[2]" is
      // about the third entry of the list.
      const std::string path = fmt::format("{}[{}]", field, index++);
      if (item.is_null() && !null_spelling(item, src_)) {
        // An entry with nothing after its dash becomes a record of defaults, not an error.
        out.emplace_back();
        continue;
      }
      if (!item.is_map()) {
        raise(fmt::format("{}: invalid type: {}, expected struct {}", path, found_text(item), record), item);
      }
      out.push_back(read_seed(item, path));
    }
    return out;
  }

  CharacterSeed character(const yaml::Node& n, const std::string& path) {
    CharacterSeed s;
    fields(n, path,
           {"name", "role", "one_liner", "appearance", "personality", "relations", "traits", "notes"},
           [&](std::string_view f, const yaml::Node& v) {
             if (f == "traits") {
               // Traits are a list of texts, so they bypass display(); the loop below gives each
               // one the same length cap.
               s.traits = read_seed_text_list(generic(v, 2));
               for (auto& t : s.traits) {
                 if (t.size() > kMaxSeedTextBytes) t.resize(utf8::floor_char_boundary(t, kMaxSeedTextBytes));
               }
               return;
             }
             // Computed once for whichever field was matched. Exactly one of the tests below is
             // true, so the text is moved only once.
             std::string text = display(v);
             if (f == "name") s.name = std::move(text);
             if (f == "role") s.role = std::move(text);
             if (f == "one_liner") s.one_liner = std::move(text);
             if (f == "appearance") s.appearance = std::move(text);
             if (f == "personality") s.personality = std::move(text);
             if (f == "relations") s.relations = std::move(text);
             if (f == "notes") s.notes = std::move(text);
           });
    return s;
  }

  WorldSeed world(const yaml::Node& n, const std::string& path) {
    // Any node is accepted as a field value: a list or map written where text is expected becomes
    // display text and does not fail the import.
    WorldSeed s;
    fields(n, path, {"category", "term", "description"}, [&](std::string_view f, const yaml::Node& v) {
      std::string text = display(v);
      if (f == "category") s.category = std::move(text);
      if (f == "term") s.term = std::move(text);
      if (f == "description") s.description = std::move(text);
    });
    return s;
  }

  TimelineSeed timeline(const yaml::Node& n, const std::string& path) {
    // Missing fields keep their defaults; a record is refused for a repeated field, not for an
    // absent one.
    TimelineSeed s;
    fields(n, path, {"time_label", "event"}, [&](std::string_view f, const yaml::Node& v) {
      std::string text = display(v);
      if (f == "time_label") s.time_label = std::move(text);
      if (f == "event") s.event = std::move(text);
    });
    return s;
  }

  NovelMeta meta(const yaml::Node& root) {
    NovelMeta m;
    // An empty document gives blank metadata, while one that consists of a written null is refused
    // as a wrong type.
    if (root.is_null() && !null_spelling(root, src_)) return m;
    if (!root.is_map())
      raise(fmt::format("invalid type: {}, expected struct NovelMeta", found_text(root)), root);
    // Runs over the whole tree before any field is read, because unknown keys are skipped later
    // and would otherwise escape the limits.
    check(root, 1);
    // The reading below visits no more than the check did.
    visits_ = 0;
    // Without the reset, the second walk would add to what check() spent: a document of 150,000
    // visits would pass the check and then run out of budget while its fields are read.
    scalar_bytes_ = 0;
    fields(root, "", {"title", "genre", "summary", "cover", "characters", "worldbuilding", "timeline"},
           [&](std::string_view f, const yaml::Node& v) {
             if (f == "title") m.title = scalar_text(v, f);
             if (f == "genre") m.genre = scalar_text(v, f);
             if (f == "summary") m.summary = scalar_text(v, f);
             if (f == "cover") m.cover = scalar_text(v, f);
             if (f == "characters") {
               m.characters = seed_list<CharacterSeed>(
                   v, f, "CharacterSeed",
                   [&](const yaml::Node& n, const std::string& p) { return character(n, p); });
             }
             if (f == "worldbuilding") {
               m.worldbuilding = seed_list<WorldSeed>(
                   v, f, "WorldSeed", [&](const yaml::Node& n, const std::string& p) { return world(n, p); });
             }
             if (f == "timeline") {
               m.timeline = seed_list<TimelineSeed>(
                   v, f, "TimelineSeed",
                   [&](const yaml::Node& n, const std::string& p) { return timeline(n, p); });
             }
           });
    return m;
  }

 private:
  std::string_view src_;
  std::size_t visits_ = 0;
  std::size_t scalar_bytes_ = 0;
};

std::string_view strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_fence(std::string_view line) {
  // Trailing white space is allowed, leading is not: "---  " is a fence, " ---" and "----" are
  // not.
  return utf8::trim_end(strip_cr(line)) == "---";
}

}  // namespace

void to_json(Value& j, const NovelMeta& m) {
  j = Value::object();
  j["title"] = m.title;
  j["genre"] = m.genre;
  j["summary"] = m.summary;
  j["cover"] = m.cover;
  put_bible_sections(j, m.characters, m.worldbuilding, m.timeline);
}

std::string front_matter_too_large_text(std::size_t bytes) {
  return fmt::format("front-matter 过大（{} 字节，上限 {} 字节）", bytes, kMaxFrontMatterBytes);
}

// Errors are bare texts; split_front_matter adds its own prefix and makes them an AppError.
std::expected<NovelMeta, std::string> parse_novel_meta_yaml(std::string_view yaml) {
  if (yaml.size() > kMaxFrontMatterBytes) {
    return std::unexpected(
        fmt::format("YAML 过大（{} 字节，上限 {} 字节）", yaml.size(), kMaxFrontMatterBytes));
  }
  try {
    // Counted before the document is built: the walk's budget below applies only once it exists.
    auto past = yaml::node_past(yaml, kMaxNodes);
    // The count has three outcomes: a syntax error, the mark of the node that passes the limit, or
    // nothing when the document is small enough.
    if (!past) return std::unexpected(at_mark(past.error().message, past.error().mark));
    if (*past) return std::unexpected(at_mark(fmt::format("YAML 节点过多（超过 {} 个）", kMaxNodes), **past));
    auto docs = yaml::load_all(yaml);
    if (!docs) return std::unexpected(at_mark(docs.error().message, docs.error().mark));
    if (docs->empty()) return std::unexpected(std::string("EOF while parsing a value: no YAML document"));
    if (docs->size() > 1) {
      // Points at the second document, where the unwanted part begins.
      return std::unexpected(at_mark(
          "deserializing from YAML containing more than one document is not supported", (*docs)[1].mark()));
    }
    // Must be given the same text that was loaded, since null_spelling looks nodes up in it by
    // position.
    Reader reader(yaml);
    return reader.meta(docs->front());
  } catch (const YamlError& e) {
    return std::unexpected(e.text);
  } catch (const std::exception& e) {
    // Standard exceptions raised while loading or walking also end as an error text, so callers
    // need no try block.
    return std::unexpected(std::string(e.what()));
  }
}

// Three outcomes: no block (nullopt and the whole text), a block with its metadata and the body
// below it, or an error when the block's YAML does not parse. The input is only read, so the
// caller can still fall back on it after an error.
Result<FrontMatterSplit> split_front_matter(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops one CR before an LF. "\r\r\n" thus still ends in "\r\n", which is why later steps
    // strip a CR from line ends again.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    norm.push_back(text[i]);
  }
  std::string_view all(norm);
  std::size_t first_end = all.find('\n');
  std::string_view first = all.substr(0, first_end);
  // Without a fence on the very first line the text is all body, changed only in its line ends.
  if (all.empty() || !is_fence(first)) return FrontMatterSplit{std::nullopt, std::move(norm)};
  if (first_end == std::string_view::npos) return FrontMatterSplit{std::nullopt, std::move(norm)};

  std::string yaml;
  std::size_t block_bytes = 0;  // what the YAML text would hold; collected only up to the cap
  std::size_t pos = first_end + 1;
  std::optional<std::size_t> body_start;
  while (pos < all.size()) {
    std::size_t end = all.find('\n', pos);
    std::string_view line =
        all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
    if (is_fence(line)) {
      // May equal the text's size when the closing fence is the last line; the body is then empty.
      body_start = next;
      break;
    }
    line = strip_cr(line);
    // The 1 stands for the line's LF. Counting goes on past the cap, so the real size can be
    // reported and the closing fence is still looked for.
    block_bytes += line.size() + 1;
    if (block_bytes <= kMaxFrontMatterBytes) {
      yaml += line;
      yaml += '\n';
    }
    pos = next;
  }
  // Without a closing fence the first `---` was just a line of the novel, so nothing is cut away.
  if (!body_start) return FrontMatterSplit{std::nullopt, std::move(norm)};
  if (block_bytes > kMaxFrontMatterBytes) {
    // Too large to be front matter a writer keeps: the whole text is the novel's.
    return FrontMatterSplit{std::nullopt, std::move(norm), block_bytes};
  }

  // The body: its lines joined with LF (no LF after the last), then without leading white space.
  std::string_view body = all.substr(*body_start);
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::string body_text(utf8::trim_start(body));
  // Lines lose a CR left at their ends.
  if (body_text.find('\r') != std::string::npos) {
    std::string cleaned;
    cleaned.reserve(body_text.size());
    for (std::size_t i = 0; i < body_text.size(); ++i) {
      // Only a CR at the end of a line or of the text is dropped; one inside a line stays.
      if (body_text[i] == '\r' && (i + 1 == body_text.size() || body_text[i + 1] == '\n')) continue;
      cleaned.push_back(body_text[i]);
    }
    body_text = std::move(cleaned);
  }

  // Two fences with nothing between them count as front matter: the metadata is present but blank,
  // not nullopt, so the preview reports a block.
  if (utf8::is_blank(yaml)) return FrontMatterSplit{NovelMeta{}, std::move(body_text)};
  auto meta = parse_novel_meta_yaml(yaml);
  if (!meta)
    return fail(AppError::invalid_input(fmt::format("front-matter YAML 解析失败: {}", meta.error())));
  return FrontMatterSplit{std::move(*meta), std::move(body_text)};
}

}  // namespace tz::io
