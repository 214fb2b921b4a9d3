// Audio lengths read by the file's extension, as background music and voice-overs are measured, and whether
// chosen music is audio at all. Input: the first byte picks the extension, the rest is the file (up to 1
// MiB).
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "platform/audio_tags.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  if (size == 0 || size > (1u << 20) + 1) return 0;
  static const char* const kExtensions[] = {"mp3", "wav", "m4a", "ogg", "flac", "aac", "opus"};
  const char* ext = kExtensions[data[0] % (sizeof kExtensions / sizeof kExtensions[0])];
  const std::filesystem::path file = fuzz::workspace().root / (std::string("audio.") + ext);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << fuzz::as_text(data + 1, size - 1);
  }
  auto ms = audio_tags::duration_ms(file);
  if (ms) fuzz::require(*ms >= 0, "a length is not negative");
  // Music is taken only when its bytes read as audio: whatever has a length, and raw AAC by its frame header.
  const bool audio = audio_tags::readable_audio(file);
  if (ms) fuzz::require(audio, "a file with a length is audio");
  return 0;
}
