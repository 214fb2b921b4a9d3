// Volcano speech answers: the JSON with its code, message and base64 audio, as read after a 2xx status.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/providers/tts_provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  auto audio = volcano_answer_audio(fuzz::as_text(data, size));
  if (!audio) fuzz::require(audio.error().is(AppError::Kind::Custom), "answer error kind");
  if (audio) fuzz::require(!audio->empty(), "empty audio accepted");
  return 0;
}
