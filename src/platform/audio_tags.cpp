#include "platform/audio_tags.hpp"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include "shared/ascii.hpp"
#include "shared/user_file.hpp"

namespace tz::audio_tags {

std::optional<std::int64_t> duration_ms(const std::filesystem::path& file) {
  // Only regular files: opening a pipe or a device would wait or have effects of its own.
  if (!user_file::is_regular_file(file)) return std::nullopt;
  std::string ext = file.filename().extension().string();
  if (ext.size() < 2) return std::nullopt;
  ext = ascii::lower(ext.substr(1));
  // The reader is chosen by the extension alone, never guessed from the content.
  bool known = false;
  for (const auto& e : TagLib::FileRef::defaultFileExtensions()) {
    if (ascii::lower(e.to8Bit(true)) == ext) known = true;
  }
  if (!known) return std::nullopt;
  TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull() || !ref.audioProperties()) return std::nullopt;
  // TagLib takes some junk for a file of its type and answers zeros: without a sample rate there was no
  // audio to read.
  const auto* props = ref.audioProperties();
  if (props->sampleRate() <= 0) return std::nullopt;
  // A header whose frame count overflows TagLib's length in milliseconds comes out negative: no length.
  const int ms = props->lengthInMilliseconds();
  if (ms < 0) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

}  // namespace tz::audio_tags
