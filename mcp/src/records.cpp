/*
 * Turns a record description into a published JSON Schema and, from the same field kinds, checks
 * and copies a call's arguments. The schema side builds a body per record, gathers nested records
 * under "$defs", and keeps the finished document in a process-wide cache behind a reader/writer
 * lock. The reading side walks the argument object, hands a known member to the reader for its
 * kind, recurses into nested records, then fills defaults or reports a missing field. Both sides
 * switch on FieldKind separately, so a new kind must be added to each of them consistently.
 */
#include "records.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "text.hpp"

namespace tessaly_zoriv_mcp {

using nlohmann::json;

namespace {

constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The four kinds excluded here are listed as "required" in the schema and must stay the same four
// that read_fields reports as missing.
bool has_default(FieldKind kind) {
  return kind != FieldKind::I64 && kind != FieldKind::Str && kind != FieldKind::I64List &&
         kind != FieldKind::RecordList;
}

json field_schema(const Field& f) {
  json s = json::object();
  switch (f.kind) {
    case FieldKind::I64:
      s = {{"type", "integer"}, {"format", "int64"}};
      break;
    case FieldKind::Str:
      s = {{"type", "string"}};
      break;
    case FieldKind::StrOrEmpty:
      s = {{"type", "string"}, {"default", ""}};
      break;
    case FieldKind::OptI64:
      // The inner braces become the JSON array ["integer","null"], since their elements are not
      // key/value pairs. The null type matches read_fields, which treats null as absent for the
      // Opt kinds.
      s = {{"type", {"integer", "null"}}, {"format", "int64"}, {"default", nullptr}};
      break;
    case FieldKind::OptU32:
      s = {{"type", {"integer", "null"}}, {"format", "uint32"}, {"minimum", 0}, {"default", nullptr}};
      break;
    case FieldKind::OptBool:
      s = {{"type", {"boolean", "null"}}, {"default", nullptr}};
      break;
    case FieldKind::OptStr:
      s = {{"type", {"string", "null"}}, {"default", nullptr}};
      break;
    case FieldKind::OptStrList:
      s = {{"type", {"array", "null"}}, {"items", {{"type", "string"}}}, {"default", nullptr}};
      break;
    case FieldKind::I64List:
      s = {{"type", "array"}, {"items", {{"type", "integer"}, {"format", "int64"}}}};
      break;
    case FieldKind::StrListOrEmpty:
      s = {{"type", "array"}, {"items", {{"type", "string"}}}, {"default", json::array()}};
      break;
    case FieldKind::RecordList:
      // The reference resolves because collect_defs stores the nested record under the same name.
      // A RecordList field must have a non-null nested pointer, which is dereferenced here
      // unchecked.
      s = {{"type", "array"}, {"items", {{"$ref", "#/$defs/" + std::string(f.nested->name)}}}};
      break;
  }
  if (!f.doc.empty()) s["description"] = f.doc;
  return s;
}

// Definitions are keyed by name, not by address: if two different records share a name, the first
// one reached supplies the definition for both.
void collect_defs(const Record& record, json& defs) {
  for (const Field& f : record.fields) {
    if (f.kind == FieldKind::RecordList && !defs.contains(f.nested->name)) {
      // Stored before descending, so a record that nests itself finds its own name on the next
      // visit and the recursion ends.
      defs[std::string(f.nested->name)] = record_body_schema(*f.nested);
      collect_defs(*f.nested, defs);
    }
  }
}

// --- reading
// -------------------------------------------------------------------------------------------------

// What a value is, in the words of the reader's messages.
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + shortest_double(v.get<double>()) + "`";
    case json::value_t::string:
      return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

bool read_i64(const json& v, json& out, std::string& err) {
  // is_number_integer() is also true for unsigned storage, which the parser uses for non-negative
  // numbers, so those are left to the range check below. A float such as 3.0 matches neither
  // branch and is an invalid type.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Compared as unsigned before the cast: 9223372036854775807 passes, while 9223372036854775808
    // would turn negative if cast and is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      err = "invalid value: integer `" + std::to_string(u) + "`, expected i64";
      return false;
    }
    out = static_cast<std::int64_t>(u);
    return true;
  }
  err = invalid_type(v, "i64");
  return false;
}

bool read_u32(const json& v, json& out, std::string& err) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > std::numeric_limits<std::uint32_t>::max()) {
      err = "invalid value: integer `" + std::to_string(u) + "`, expected u32";
      return false;
    }
    out = u;
    return true;
  }
  // Signed storage: a parsed -1 is refused here, while a non-negative value is converted so that
  // the result is unsigned whichever way it was stored.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < 0) {
      err = "invalid value: integer `" + std::to_string(i) + "`, expected u32";
      return false;
    }
    out = static_cast<std::uint64_t>(i);
    return true;
  }
  err = invalid_type(v, "u32");
  return false;
}

bool read_str(const json& v, json& out, std::string& err) {
  if (v.is_string()) {
    out = v;
    return true;
  }
  err = invalid_type(v, "a string");
  return false;
}

bool read_bool(const json& v, json& out, std::string& err) {
  if (v.is_boolean()) {
    out = v;
    return true;
  }
  err = invalid_type(v, "a boolean");
  return false;
}

// Applies read_item to the elements in order and stops at the first failure, leaving the earlier
// items in out. The message does not carry the element's index.
template <typename ReadItem>
bool read_list(const json& v, json& out, std::string& err, ReadItem read_item) {
  if (!v.is_array()) {
    err = invalid_type(v, "a sequence");
    return false;
  }
  out = json::array();
  for (const json& item : v) {
    json value;
    if (!read_item(item, value, err)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// Declared ahead because read_nested and read_fields call each other through read_value.
bool read_fields(const Record& record, const json& object, json& out, std::string& err);

bool read_nested(const Record& record, const json& v, json& out, std::string& err) {
  // Null is refused for a nested record, unlike at the top level, where read_record takes it as an
  // empty object.
  if (!v.is_object()) {
    err = invalid_type(v, "struct " + std::string(record.name));
    return false;
  }
  return read_fields(record, v, out, err);
}

// Optional kinds share the plain readers because read_fields drops their nulls beforehand. A null
// for StrOrEmpty does arrive here and fails with "invalid type: null, expected a string".
bool read_value(const Field& f, const json& v, json& out, std::string& err) {
  switch (f.kind) {
    case FieldKind::I64:
      return read_i64(v, out, err);
    case FieldKind::Str:
    case FieldKind::StrOrEmpty:
      return read_str(v, out, err);
    case FieldKind::OptI64:
      return read_i64(v, out, err);
    case FieldKind::OptU32:
      return read_u32(v, out, err);
    case FieldKind::OptBool:
      return read_bool(v, out, err);
    case FieldKind::OptStr:
      return read_str(v, out, err);
    case FieldKind::OptStrList:
    case FieldKind::StrListOrEmpty:
      return read_list(v, out, err, read_str);
    case FieldKind::I64List:
      return read_list(v, out, err, read_i64);
    case FieldKind::RecordList:
      return read_list(v, out, err, [&](const json& item, json& o, std::string& e) {
        return read_nested(*f.nested, item, o, e);
      });
  }
  // Reached only for a value outside the enumerators; err stays unset, which read_record covers
  // with a general message.
  return false;
}

// Must list exactly the kinds whose schema type includes "null".
bool is_optional_nullable(FieldKind kind) {
  return kind == FieldKind::OptI64 || kind == FieldKind::OptU32 || kind == FieldKind::OptBool ||
         kind == FieldKind::OptStr || kind == FieldKind::OptStrList;
}

// One pass over the members (in the object's key order); unknown members are skipped unread.
bool read_fields(const Record& record, const json& object, json& out, std::string& err) {
  out = json::object();
  for (const auto& [key, value] : object.items()) {
    const Field* field = nullptr;
    for (const Field& f : record.fields) {
      if (f.name == key) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) continue;
    if (is_optional_nullable(field->kind) && value.is_null()) continue;
    json read;
    // A bad value ends the read before the missing-field pass. With required integers a and b,
    // {"b": null} reports b's type, not the absence of a.
    if (!read_value(*field, value, read, err)) return false;
    out[key] = std::move(read);
  }
  // Runs in declaration order, so the first required field declared is the one named when several
  // are missing.
  for (const Field& f : record.fields) {
    if (out.contains(f.name)) continue;
    switch (f.kind) {
      case FieldKind::StrOrEmpty:
        out[std::string(f.name)] = "";
        break;
      case FieldKind::StrListOrEmpty:
        out[std::string(f.name)] = json::array();
        break;
      case FieldKind::I64:
      case FieldKind::Str:
      case FieldKind::I64List:
      case FieldKind::RecordList:
        err = "missing field `" + std::string(f.name) + "`";
        return false;
      default:
        // The key stays out of the result, so a consumer has to test for its presence.
        break;  // optional and absent
    }
  }
  return true;
}

// Keyed by the record's address: a Record must keep its address and contents for as long as the
// cache is used, since entries are neither refreshed nor removed.
struct SchemaCache {
  std::shared_mutex lock;
  std::map<const Record*, std::shared_ptr<const json>> schemas;
};

SchemaCache& schema_cache() {
  static SchemaCache cache;
  return cache;
}

}  // namespace

json record_body_schema(const Record& record) {
  json s = {{"type", "object"}};
  for (const Field& f : record.fields) {
    s["properties"][std::string(f.name)] = field_schema(f);
    // push_back turns the absent key into an array, so a record with no required fields gets no
    // "required" at all. Fields I64 id and OptStr note give ["id"].
    if (!has_default(f.kind)) s["required"].push_back(f.name);
  }
  if (!record.doc.empty()) s["description"] = record.doc;
  return s;
}

std::shared_ptr<const json> record_schema(const Record& record) {
  SchemaCache& cache = schema_cache();
  {
    // The inner scope releases the shared lock before the exclusive one is taken; a shared_mutex
    // cannot be upgraded while held.
    std::shared_lock read(cache.lock);
    if (auto it = cache.schemas.find(&record); it != cache.schemas.end()) return it->second;
  }
  // Built without a lock, so two threads may both generate the same schema.
  json s = record_body_schema(record);
  s["title"] = record.name;
  s["$schema"] = kSchemaDialect;
  json defs = json::object();
  collect_defs(record, defs);
  if (!defs.empty()) s["$defs"] = std::move(defs);
  auto shared = std::make_shared<const json>(std::move(s));
  std::unique_lock write(cache.lock);
  // emplace keeps an existing entry, so a thread that lost the race returns the winner's schema
  // and drops its own.
  return cache.schemas.emplace(&record, std::move(shared)).first->second;
}

ReadResult read_record(const Record& record, const json& arguments) {
  ReadResult result;
  // A named object, because the reference below must outlive the conditional expression; given
  // arguments are bound without a copy.
  const json empty = json::object();
  const json& object = arguments.is_null() ? empty : arguments;
  if (!object.is_object()) {
    result.error = invalid_type(object, "struct " + std::string(record.name));
    return result;
  }
  // ok() looks at the error text alone, so a failure without a message must be given one. On
  // failure value may be partly filled.
  if (!read_fields(record, object, result.value, result.error) && result.error.empty()) {
    result.error = "invalid arguments";
  }
  return result;
}

}  // namespace tessaly_zoriv_mcp
