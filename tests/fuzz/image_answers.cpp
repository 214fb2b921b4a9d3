// Image providers' answers: the OpenAI-style and DashScope answer readers under their value cap, and the
// check every returned picture passes before it is kept. Input: the answer text (or picture bytes).
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/providers/image_provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  const std::string_view text = fuzz::as_text(data, size);
  auto openai = read_image_response(text);
  if (openai) {
    for (const auto& item : openai->data) (void)item;
  }
  auto dash = read_dash_image_response(text);
  (void)dash;
  auto kept = sniff_image_type(text, "fuzz");
  if (!kept) fuzz::require(kept.error().is(AppError::Kind::Custom), "sniffer error kind");
  return 0;
}
