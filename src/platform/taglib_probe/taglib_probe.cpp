// TagLib's audio length of a file, in a module of its own that audio_tags.cpp opens when a length is first
// asked for: TagLib (a C++ library whose functions cannot be looked up one by one) is then mapped only by the
// processes that read audio, not by every start of the program and of tz-dev.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include "shared/ascii.hpp"

// The length in milliseconds of `path`, read by the reader of its lower-case extension `ext`: 1 with `*ms`
// set, 0 when TagLib has no reader for the extension or finds no audio it can measure.
extern "C" __attribute__((visibility("default"))) int tz_taglib_length_ms(const char* path, const char* ext,
                                                                          long long* ms) {
  // The reader is chosen by the extension alone, never guessed from the content.
  bool known = false;
  for (const auto& e : TagLib::FileRef::defaultFileExtensions()) {
    if (tz::ascii::lower(e.to8Bit(true)) == ext) known = true;
  }
  if (!known) return 0;
  TagLib::FileRef ref(path, true, TagLib::AudioProperties::Average);
  if (ref.isNull() || !ref.audioProperties()) return 0;
  // TagLib takes some junk for a file of its type and answers zeros: without a sample rate there was no
  // audio to read.
  const auto* props = ref.audioProperties();
  if (props->sampleRate() <= 0) return 0;
  // A header whose frame count overflows TagLib's length in milliseconds comes out negative: no length.
  const int length = props->lengthInMilliseconds();
  if (length < 0) return 0;
  *ms = length;
  return 1;
}
