#include "platform/json_check.hpp"

#include <simdjson.h>

namespace tz::json_check {

bool is_valid(std::string_view text) {
  // One parser per thread: its buffers are reused between calls instead of allocated per file.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  return parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
}

}  // namespace tz::json_check
