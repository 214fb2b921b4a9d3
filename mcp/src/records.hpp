// Argument records of the tools: one declarative description per record, from which both the published input
// schema and the reader of a call's "arguments" object are derived.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly_zoriv_mcp {

enum class FieldKind {
  I64,             // required 64-bit signed integer
  Str,             // required text
  StrOrEmpty,      // text that may be left out (then the empty text); null is refused
  OptI64,          // optional 64-bit signed integer, null = absent
  OptU32,          // optional 32-bit unsigned integer, null = absent
  OptBool,         // optional yes/no, null = absent
  OptStr,          // optional text, null = absent
  OptStrList,      // optional list of texts, null = absent
  I64List,         // required list of 64-bit signed integers
  StrListOrEmpty,  // list of texts that may be left out (then the empty list); null is refused
  RecordList,      // required list of nested records
};

struct Record;

struct Field {
  std::string_view name;
  FieldKind kind;
  std::string_view doc{};          // becomes the field's "description" when not empty
  const Record* nested = nullptr;  // item record of a RecordList
};

struct Record {
  std::string_view name;
  std::string_view doc;  // becomes the schema's top-level "description" when not empty
  std::vector<Field> fields;
};

// Input schema (JSON Schema draft 2020-12) of a record; generated once and shared.
std::shared_ptr<const nlohmann::json> record_schema(const Record& record);

// Schema of a record as it appears under "$defs" (no "$schema", "title" or nested "$defs").
nlohmann::json record_body_schema(const Record& record);

// Reads a call's "arguments" (an object; null counts as an empty object) into the record's value: a JSON
// object keyed by field name holding every required field, every optional field that was given (not null),
// and the defaults of the fields that may be left out. Nested records are filled with all their fields.
struct ReadResult {
  nlohmann::json value;
  std::string error;  // the reader's detail, e.g. "missing field `chapter_id`"; empty on success
  bool ok() const { return error.empty(); }
};
ReadResult read_record(const Record& record, const nlohmann::json& arguments);

}  // namespace tessaly_zoriv_mcp
