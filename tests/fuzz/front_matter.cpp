// The YAML front matter that may open a Markdown novel, and the same reader on a whole meta document.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "services/io/front_matter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  const std::string_view text = fuzz::as_text(data, size);
  auto split = io::split_front_matter(text);
  if (split) {
    fuzz::require(split->body.size() <= text.size(), "body longer than the text");
    if (split->meta) {
      nlohmann::ordered_json j = *split->meta;
      (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    }
  } else {
    fuzz::require(split.error().is(AppError::Kind::InvalidInput), "front matter error kind");
  }
  (void)io::parse_novel_meta_yaml(text);
  return 0;
}
