// Audio lengths from the file's audio properties (TagLib), the reader chosen by the file's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tz::audio_tags {

// The length in whole milliseconds; nothing for a missing file, an extension the reader does not know, or a
// file it cannot read.
std::optional<std::int64_t> duration_ms(const std::filesystem::path& file);

}  // namespace tz::audio_tags
