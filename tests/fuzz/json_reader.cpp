// The strict JSON reader: any bytes either parse or give an error text, and a value it reads comes back the
// same through the writer; typed and record reads of the value never fail in any other way.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "shared/json_reader.hpp"

namespace {

using namespace tz;

struct Sample {
  std::string name;
  std::optional<std::int64_t> count;
  std::vector<std::string> tags;
  double ratio = 0;
  bool flag = false;
};

json::Read<Sample> read_sample(const json::Value& v) {
  json::ObjectReader r(v, "Sample", {"name", "count", "tags", "ratio", "flag"});
  Sample s;
  s.name = r.req<std::string>("name");
  s.count = r.opt<std::int64_t>("count");
  s.tags = r.def<std::vector<std::string>>("tags", {});
  s.ratio = r.def<double>("ratio", 0);
  s.flag = r.def<bool>("flag", false);
  return r.finish(std::move(s));
}

void read_every_way(const json::Value& v) {
  (void)json::read_i64(v);
  (void)json::read_i32(v);
  (void)json::read_u64(v);
  (void)json::read_u16(v);
  (void)json::read_u8(v);
  (void)json::read_f64(v);
  (void)json::read_bool(v);
  (void)json::read_string(v);
  (void)json::read_string_list(v);
  (void)json::read_i64_list(v);
  (void)json::read_variant(v, {"chapter", "blank", "markdown"});
  (void)json::unexpected_text(v);
}

// Long strings read ahead of the library and the library's own reading of the same bytes agree: the same
// value, or the same error text. Lifting every string, however short, puts every literal through the fast
// path; a small value limit puts its failure through both.
void lifting_agrees(std::string_view text, std::size_t max_values) {
  auto lifted = json::detail::parse_lifting(text, max_values, 0);
  auto plain = json::detail::parse_lifting(text, max_values, json::kNoValueLimit);
  fuzz::require(lifted.has_value() == plain.has_value(), "lifted strings change whether the text parses");
  if (plain) {
    fuzz::require(*lifted == *plain, "lifted strings read back different");
  } else {
    fuzz::require(lifted.error() == plain.error(), "lifted strings change the error text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  lifting_agrees(text, json::kNoValueLimit);
  lifting_agrees(text, 4);
  auto parsed = json::parse(text);
  auto record = json::read_text<Sample>(text, read_sample);
  fuzz::require(parsed.has_value() || !record.has_value(), "a record read from text that does not parse");
  if (!parsed) {
    fuzz::require(!parsed.error().empty(), "empty parse error");
    return 0;
  }
  read_every_way(*parsed);
  if (parsed->is_array() || parsed->is_object()) {
    for (const auto& item : *parsed) read_every_way(item);
  }
  // What the reader accepts, the writer writes and the reader reads back unchanged.
  const std::string written = parsed->dump();
  auto again = json::parse(written);
  fuzz::require(again.has_value(), "written value does not parse again");
  fuzz::require(*again == *parsed, "written value reads back different");
  return 0;
}
