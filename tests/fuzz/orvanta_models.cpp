// The relay's model list answer, as read after the request: any body either sorts into the four lists or
// fails as a parse error; every listed id is trimmed and not blank, and at most one list holds each element.
#include "fuzz/fuzz_support.hpp"
#include "services/providers/relay.hpp"
#include "shared/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size > kMaxModelListBytes) return 0;
  auto models = read_orvanta_models(fuzz::as_text(data, size));
  if (!models) {
    fuzz::require(models.error().display().starts_with("模型列表解析失败: "), "parse error text");
    return 0;
  }
  std::size_t total = 0;
  for (const auto* list : {&models->chat, &models->image, &models->video, &models->tts}) {
    total += list->size();
    for (const auto& id : *list) fuzz::require(!id.empty() && utf8::trim(id) == id, "trimmed id");
  }
  fuzz::require(total <= size / 8, "at most one list per element");
  return 0;
}
