// The strict JSON reader kit: parsing that keeps repeated keys, typed reads of values, and the record reader
// used by every structured input (command arguments, MCP tools, manifests).
//
// Every failure is a plain detail text in the reader's fixed wording ("missing field `x`",
// "invalid type: string \"5\", expected i64", ...). Callers wrap it: the dispatcher into its "invalid args"
// text, the MCP host into its own reply, services into AppError::json via json::to_app_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/error.hpp"

namespace tz::json {

using Value = nlohmann::ordered_json;

// A read value or the detail text of why it could not be read.
template <class T>
using Read = std::expected<T, std::string>;

// ---- parsing ----

// Parses one JSON text strictly (RFC 8259, no comments, no byte-order mark, nothing after the value, at most
// 127 nested arrays/objects). Repeated object keys are KEPT in document order so record readers can refuse a
// repeated known field. Errors read like "EOF while parsing an object at line 1 column 1"; a text that does
// not fit in memory fails with "out of memory". A text of more than `max_values` values (scalars, arrays and
// objects, the top-level one included) fails with "too many values (more than N)", without a position.
inline constexpr std::size_t kNoValueLimit = std::numeric_limits<std::size_t>::max();
Read<Value> parse(std::string_view text, std::size_t max_values = kNoValueLimit);
// Whether a failure of `parse` is its nesting limit rather than a malformed text.
bool is_depth_error(std::string_view detail);

AppError to_app_error(std::string detail);  // AppError::json(detail)

// Reads a whole JSON text into a record the way a streaming reader would report it: every error, from the
// syntax or from the record reader `read_fn` (Read<T>(const Value&)), ends with " at line L column C" — the
// offending byte for syntax errors, the end of the value at fault for type errors, the end of the object for
// a missing field, the end of the repeated key for a duplicate field. `max_values` as for parse().
template <class T, class F>
Read<T> read_text(std::string_view text, F&& read_fn, std::size_t max_values = kNoValueLimit);

// ---- detail texts ----

// What was found, as the detail texts name it: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string unexpected_text(const Value& v);
// "invalid type: {found}, expected {expected}".
std::string describe_mismatch(const Value& v, std::string_view expected);
// "invalid value: {found}, expected {expected}" (a value of the right type out of range).
std::string describe_invalid_value(const Value& v, std::string_view expected);
std::string missing_field(std::string_view field);    // "missing field `x`"
std::string duplicate_field(std::string_view field);  // "duplicate field `x`"
// "invalid length {len}, expected {expected}".
std::string invalid_length(std::size_t len, std::string_view expected);
// "unknown variant `x`, expected `a` or `b`" (one-of wording for three or more).
std::string unknown_variant(std::string_view found, std::span<const std::string_view> variants);

// ---- typed reads of one value (null is refused; wrap in std::optional to accept it) ----

Read<std::int64_t> read_i64(const Value& v);  // integers only: 1.5, 1e3, "5", true are refused
Read<std::int32_t> read_i32(const Value& v);
Read<std::uint64_t> read_u64(const Value& v);
Read<std::uint32_t> read_u32(const Value& v);
Read<std::uint16_t> read_u16(const Value& v);
Read<std::uint8_t> read_u8(const Value& v);
Read<double> read_f64(const Value& v);  // any number; integers are converted
Read<bool> read_bool(const Value& v);
Read<std::string> read_string(const Value& v);
Read<std::vector<std::string>> read_string_list(const Value& v);
Read<std::vector<std::int64_t>> read_i64_list(const Value& v);
// Index of the variant named by a JSON string (or a one-key object with a null value).
Read<std::size_t> read_variant(const Value& v, std::span<const std::string_view> variants);
Read<std::size_t> read_variant(const Value& v, std::initializer_list<std::string_view> variants);

// Small inspection helpers so header code needs only the forward declaration of Value.
bool is_null(const Value& v);
bool is_array(const Value& v);
bool is_object(const Value& v);
std::size_t array_size(const Value& v);  // 0 for a non-array
const Value& array_at(const Value& v, std::size_t i);

// Reader<T>::read(const Value&) -> Read<T> for every supported T; composes over std::optional and
// std::vector. Records are read through functions of the form Read<T>(const Value&) (see ObjectReader).
template <class T>
struct Reader;

template <class T>
Read<T> read(const Value& v) {
  return Reader<T>::read(v);
}

// A JSON array whose every element is read by `item` (a callable Read<T>(const Value&)).
template <class T, class F>
Read<std::vector<T>> read_list(const Value& v, F&& item) {
  if (!is_array(v)) return std::unexpected(describe_mismatch(v, "a sequence"));
  std::vector<T> out;
  const std::size_t n = array_size(v);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    Read<T> r = item(array_at(v, i));
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Adapts a record reader to a list reader: r.req<std::vector<Shot>>("shots", list_of<Shot>(read_shot)).
template <class T, class F>
auto list_of(F item) {
  return [item](const Value& v) -> Read<std::vector<T>> { return read_list<T>(v, item); };
}

#define TZ_JSON_SCALAR_READER(T, fn)                      \
  template <>                                             \
  struct Reader<T> {                                      \
    static Read<T> read(const Value& v) { return fn(v); } \
  };
TZ_JSON_SCALAR_READER(std::int64_t, read_i64)
TZ_JSON_SCALAR_READER(std::int32_t, read_i32)
TZ_JSON_SCALAR_READER(std::uint64_t, read_u64)
TZ_JSON_SCALAR_READER(std::uint32_t, read_u32)
TZ_JSON_SCALAR_READER(std::uint16_t, read_u16)
TZ_JSON_SCALAR_READER(std::uint8_t, read_u8)
TZ_JSON_SCALAR_READER(double, read_f64)
TZ_JSON_SCALAR_READER(bool, read_bool)
TZ_JSON_SCALAR_READER(std::string, read_string)
#undef TZ_JSON_SCALAR_READER

template <class T>
struct Reader<std::optional<T>> {
  static Read<std::optional<T>> read(const Value& v) {
    if (is_null(v)) return std::optional<T>();
    Read<T> r = Reader<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static Read<std::vector<T>> read(const Value& v) { return read_list<T>(v, &Reader<T>::read); }
};

// ---- listing what a record reader reads ----

// The kind of value a field of C++ type T holds, as the developer harness lists it: "bool", "integer",
// "number", "text", "record", "list of K", "K or null".
template <class T>
struct FieldKind {
  static std::string name() {
    if constexpr (std::is_same_v<T, bool>) return "bool";
    else if constexpr (std::is_integral_v<T>) return "integer";
    else if constexpr (std::is_floating_point_v<T>) return "number";
    else if constexpr (std::is_same_v<T, std::string>) return "text";
    else return "record";
  }
};
template <class T>
struct FieldKind<std::optional<T>> {
  static std::string name() { return FieldKind<T>::name() + " or null"; }
};
template <class T>
struct FieldKind<std::vector<T>> {
  static std::string name() { return "list of " + FieldKind<T>::name(); }
};

// While one is installed on this thread (ScopedFieldListing), the first ObjectReader made writes into it its
// record's name, its declared fields in order and, for each field it reads, how and as what kind, so the
// fields a reader takes are listed from the reader itself.
struct FieldListing {
  struct Field {
    std::string name;
    std::string kind = "any";  // a field only read raw (or never) keeps "any"
    std::string need;          // "required", "optional" (absent or null) or "defaulted" (absent)
  };
  std::string record;
  std::vector<Field> fields;
  bool taken = false;
};
class ScopedFieldListing {
 public:
  explicit ScopedFieldListing(FieldListing& listing);
  ~ScopedFieldListing();
  ScopedFieldListing(const ScopedFieldListing&) = delete;
  ScopedFieldListing& operator=(const ScopedFieldListing&) = delete;

 private:
  FieldListing* previous_;
};

// ---- records ----

// Reads one record given as a JSON object (keys = field names) or as a JSON array (values in declared field
// order), with these rules:
//   object form: unknown keys are ignored (repeated or not); a known key given twice fails with
//                "duplicate field `x`"; a missing required field fails with "missing field `x`";
//   array form:  too few values fail with "invalid length N, expected struct X with M elements" (unless the
//                missing fields are defaulted), too many with "invalid length N, expected fewer elements in
//                array";
//   any other value fails with "invalid type: ..., expected struct X".
// The first error in document order wins, as a streaming reader would report it; reads after an error return
// a default value, so a reader function can read every field and check once at the end:
//
//   Read<ProjectInput> read_project_input(const Value& v) {
//     ObjectReader r(v, "ProjectInput", {"title", "genre", "word_goal"});
//     ProjectInput p;
//     p.title = r.req<std::string>("title");             // required; null refused
//     p.genre = r.opt<std::string>("genre");             // absent or null -> nullopt
//     p.word_goal = r.def<std::int64_t>("word_goal", 0); // absent -> 0 (also a short array); null refused
//     return r.finish(std::move(p));
//   }
class ObjectReader {
 public:
  ObjectReader(const Value& v, std::string_view struct_name, std::initializer_list<std::string_view> fields);
  ObjectReader(const Value& v, std::string_view struct_name, std::span<const std::string_view> fields);

  // Required field: absent (or a missing array slot) is an error; null is read by T (so refused unless T is
  // std::optional).
  template <class T>
  T req(std::string_view field) {
    return req<T>(field, &Reader<T>::read);
  }
  template <class T, class F>
  T req(std::string_view field, F&& read_fn) {
    if (listing_) note(field, FieldKind<T>::name(), "required");
    std::size_t pos = 0;
    const Value* v = take(field, Need::Required, pos);
    if (!v) return T{};
    return keep<T>(pos, read_fn(*v));
  }

  // Optional field: absent and null both give nullopt. In array form its slot must still be there.
  template <class T>
  std::optional<T> opt(std::string_view field) {
    return opt<T>(field, &Reader<T>::read);
  }
  template <class T, class F>
  std::optional<T> opt(std::string_view field, F&& read_fn) {
    if (listing_) note(field, FieldKind<std::optional<T>>::name(), "optional");
    std::size_t pos = 0;
    const Value* v = take(field, Need::Optional, pos);
    if (!v || is_null(*v)) return std::nullopt;
    Read<T> r = read_fn(*v);
    if (!r) {
      record(pos, std::move(r.error()));
      return std::nullopt;
    }
    return std::optional<T>(std::move(*r));
  }

  // Defaulted field: absent (also past the end of a short array) gives `fallback`; a present value, null
  // included, is read by T.
  template <class T>
  T def(std::string_view field, T fallback = T{}) {
    return def<T>(field, std::move(fallback), &Reader<T>::read);
  }
  template <class T, class F>
  T def(std::string_view field, T fallback, F&& read_fn) {
    if (listing_) note(field, FieldKind<T>::name(), "defaulted");
    std::size_t pos = 0;
    const Value* v = take(field, Need::Defaulted, pos);
    if (!v) return fallback;
    return keep<T>(pos, read_fn(*v));
  }

  // The raw value of a defaulted field (nullptr when absent), for fields that accept any JSON value. Pair it
  // with fail() to report a problem at the field's place in the order of errors.
  const Value* raw(std::string_view field);
  void fail(std::string_view field, std::string detail);

  bool ok() const { return !error_.has_value(); }
  // The first error, if any (also checks the length of the array form).
  std::optional<std::string> finish();
  template <class T>
  Read<T> finish(T value) {
    if (auto e = finish()) return std::unexpected(std::move(*e));
    return value;
  }

  bool array_form() const { return form_ == Form::Array; }
  // Where an error points in a read_text() document: the end of a value, or the end of its member's key.
  struct Anchor {
    const Value* value = nullptr;
    bool key_end = false;
  };
  const std::string& struct_name() const { return name_; }

 private:
  enum class Form { Object, Array, Invalid };
  enum class Need { Required, Optional, Defaulted };
  struct Slot {
    const Value* value = nullptr;
    std::size_t pos = 0;
  };

  template <class T>
  T keep(std::size_t pos, Read<T> r) {
    if (r) return std::move(*r);
    record(pos, std::move(r.error()));
    return T{};
  }

  void init(const Value& v, std::span<const std::string_view> fields);
  std::optional<std::size_t> index_of(std::string_view field) const;
  const Value* take(std::string_view field, Need need, std::size_t& pos);
  void record(std::size_t pos, std::string detail);
  void note(std::string_view field, std::string kind, const char* need);

  std::string name_;
  FieldListing* listing_ = nullptr;
  std::vector<std::string_view> fields_;
  std::vector<Slot> slots_;
  Form form_ = Form::Invalid;
  std::size_t entries_ = 0;  // members of the object, or values of the array
  const Value* self_ = nullptr;
  std::optional<std::string> error_;
  Anchor error_anchor_;
  std::size_t error_pos_ = std::numeric_limits<std::size_t>::max();
};

namespace detail {
// parse() with every string literal of at least `lift_from` bytes between its quotes read by a scan of its
// own instead of byte by byte in the library's lexer; the rest of the text (and every failure) goes through
// the library as before. parse() lifts from a fixed length; the fuzz target and the tests compare lifting
// every string (0) with lifting none (kNoValueLimit) on the same bytes.
Read<Value> parse_lifting(std::string_view text, std::size_t max_values, std::size_t lift_from);

// The anchor of the detail text produced last on this thread (set by the describe_* helpers and by
// ObjectReader), so read_text() can place the error it receives.
void set_anchor(ObjectReader::Anchor a);
ObjectReader::Anchor anchor();

// A parsed text that can place an error at the value it concerns. The text must outlive the document. Its
// tree is freed without allocating, so a document dropped after an allocation failure cannot end the
// program.
class Document {
 public:
  static Read<Document> parse(std::string_view text, std::size_t max_values = kNoValueLimit);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  const Value& root() const;
  // `detail` + " at line L column C" for the current anchor.
  std::string locate(std::string detail) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
// The detail text of an allocation failure: "out of memory".
std::string out_of_memory();
}  // namespace detail

template <class T, class F>
Read<T> read_text(std::string_view text, F&& read_fn, std::size_t max_values) {
  // A text too large for the memory at hand is a failed read, never the end of the program.
  try {
    Read<detail::Document> doc = detail::Document::parse(text, max_values);
    if (!doc) return std::unexpected(std::move(doc.error()));
    detail::set_anchor({});
    Read<T> r = read_fn(doc->root());
    if (!r) return std::unexpected(doc->locate(std::move(r.error())));
    return r;
  } catch (const std::bad_alloc&) {
    return std::unexpected(detail::out_of_memory());
  } catch (const std::length_error&) {
    return std::unexpected(detail::out_of_memory());
  }
}

// ---- command arguments ----

// Reads the argument `key` of `command` from the call's argument object (a non-object reads as empty).
// Absent: "command {command} missing required key {key}". A key given twice: "duplicate field `key`".
// Otherwise the value's own read error.
template <class T>
Read<T> arg(const Value& args, std::string_view key, std::string_view command);
// As arg(), with a record/list reader.
template <class T, class F>
Read<T> arg(const Value& args, std::string_view key, std::string_view command, F&& read_fn);
// Optional argument: absent and null both give nullopt.
template <class T>
Read<std::optional<T>> opt_arg(const Value& args, std::string_view key);
template <class T, class F>
Read<std::optional<T>> opt_arg(const Value& args, std::string_view key, F&& read_fn);

// The value of `key` (nullptr when absent or args is not an object), or the duplicate-key detail.
Read<const Value*> find_arg(const Value& args, std::string_view key);
std::string missing_arg(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

template <class T, class F>
Read<T> arg(const Value& args, std::string_view key, std::string_view command, F&& read_fn) {
  Read<const Value*> v = find_arg(args, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::unexpected(missing_arg(command, key));
  return read_fn(**v);
}
template <class T>
Read<T> arg(const Value& args, std::string_view key, std::string_view command) {
  return arg<T>(args, key, command, &Reader<T>::read);
}
template <class T, class F>
Read<std::optional<T>> opt_arg(const Value& args, std::string_view key, F&& read_fn) {
  Read<const Value*> v = find_arg(args, key);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v || is_null(**v)) return std::optional<T>();
  Read<T> r = read_fn(**v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}
template <class T>
Read<std::optional<T>> opt_arg(const Value& args, std::string_view key) {
  return opt_arg<T>(args, key, &Reader<T>::read);
}

}  // namespace tz::json
