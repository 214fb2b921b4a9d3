// Audio lengths from the file's audio properties (TagLib), the reader chosen by the file's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tz::audio_tags {

// The length in whole milliseconds; nothing for a missing file, an extension the reader does not know, or a
// file it cannot read.
std::optional<std::int64_t> duration_ms(const std::filesystem::path& file);

// Whether the file holds audio a player can read, judged by its bytes: the reader for its extension finds
// audio in it, or for ".aac" (raw AAC, which has no such reader) an ADTS frame starts the file, after an
// ID3v2 tag if there is one. A file renamed to a music extension is no audio.
bool readable_audio(const std::filesystem::path& file);

}  // namespace tz::audio_tags
