// Reading novel text whatever it was saved as: UTF-8 with or without a byte-order mark, UTF-16 with a mark,
// or legacy GBK/GB18030. The only detection is by byte-order mark; anything that is not valid UTF-8 and has
// no mark is decoded as gb18030. Bad bytes never fail: they become U+FFFD.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace tz::io {

// The whole file as UTF-8 text, line endings and surrounding white space untouched. Only a failure to read
// the file is an error (Io with the system's text); the file is opened as a user-named file, so a device or
// a pipe, and a file over 512 MiB, are such failures too.
Result<std::string> read_text_file_auto(const std::filesystem::path& path);

// A long file that is plainly not UTF-8 from its start is read in pieces of this size and decoded as it is
// read, so its bytes are never held whole.
inline constexpr std::size_t kDecodePieceBytes = std::size_t{1} << 20;

// The text of a file's bytes, by the rules above. Valid UTF-8 without a mark comes back unchanged (moved).
std::string decode_text_bytes(std::string bytes);

// The legacy decoders behind decode_text_bytes, with replacement: every malformed or truncated sequence gives
// one U+FFFD and decoding goes on with the bytes the decoder did not consume. (UTF-8 after a second mark goes
// through utf8::to_valid_lossy, which replaces the same way.)
std::string decode_utf16(std::string_view bytes, bool big_endian);
std::string decode_gb18030(std::string_view bytes);

}  // namespace tz::io
