// Audio lengths through TagLib's reader (opened when first asked for): a real file is measured to the
// millisecond, and what is no audio of its extension has no length.
#include "platform/audio_tags.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tz::audio_tags {
namespace {

// A PCM WAVE file of `ms` milliseconds of silence, 8 kHz, mono, 16 bits.
std::string silent_wave(std::uint32_t ms) {
  const std::uint32_t data = 8000 * 2 * ms / 1000;
  std::string out;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  out += "data";
  u32(data);
  out.append(data, '\0');
  return out;
}

TEST(AudioTagsTest, LengthsOfAudioAndOfWhatIsNone) {
  std::string made = (std::filesystem::temp_directory_path() / "tz-audio-XXXXXX").string();
  ASSERT_NE(::mkdtemp(made.data()), nullptr);
  const std::filesystem::path dir = made;
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::int64_t> length;
  };
  const Case cases[] = {
      {"voice.wav", silent_wave(1500), 1500},
      {"VOICE.WAV", silent_wave(250), 250},
      // A reader is chosen by the extension: a WAVE file under another audio name, or no known name, is none.
      {"voice.mp3", silent_wave(1500), std::nullopt},
      {"voice.bin", silent_wave(1500), std::nullopt},
      {"junk.wav", std::string(4096, 'x'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = write(c.name, c.bytes);
    EXPECT_EQ(duration_ms(file), c.length);
    EXPECT_EQ(readable_audio(file), c.length.has_value());
  }
  EXPECT_EQ(duration_ms(dir / "missing.wav"), std::nullopt);
  EXPECT_EQ(duration_ms(dir), std::nullopt);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tz::audio_tags
