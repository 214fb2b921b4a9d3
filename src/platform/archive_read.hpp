// Reading one entry out of an archive held in memory (an xz-compressed tar or a zip), over libarchive. The
// archive is decoded as a stream: entries are walked in archive order and only the chosen entry's data is
// handed out, piece by piece, so a large or hostile archive never unpacks whole into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tz::archive_read {

enum class Kind { TarXz, Zip };

struct EntryInfo {
  std::string path;  // as stored (GNU long names and pax headers applied)
  bool regular = false;
  bool symlink = false;
  std::optional<std::uint64_t> size;  // declared size, when the archive gives one
};

enum class Stage {
  Open,    // the archive (or for TarXz its xz stream) could not be opened
  Header,  // an entry header could not be read
  Data,    // the chosen entry's data could not be read (damaged, truncated, encrypted...)
  Limit,   // the walk decoded more than `max_unpacked` bytes
  Sink,    // the sink refused a piece
};

struct Failure {
  Stage stage = Stage::Open;
  std::string text;  // the library's text
};

struct Limits {
  // Most bytes decoded while walking (entries passed over count too): bounds the time an archive of
  // compressed zeros can take.
  std::uint64_t max_unpacked = std::uint64_t{2} << 30;
};

// Whether an entry is the one to extract.
using Pick = std::function<bool(const EntryInfo&)>;
// Takes one piece of the chosen entry's data (at most 8192 bytes); false stops the walk (Stage::Sink).
using Sink = std::function<bool(std::string_view piece)>;

// Walks the archive until `pick` chooses an entry, hands that entry's data to `sink` and stops. Answers
// whether an entry was chosen.
std::expected<bool, Failure> extract_first(std::string_view archive, Kind kind, const Pick& pick,
                                           const Sink& sink, const Limits& limits = {});

// Asked about each entry in archive order: answers false to stop the walk (Stage::Sink); sets `sink` to take
// the entry's data, or leaves it empty to pass the entry over.
using Visit = std::function<bool(const EntryInfo& entry, Sink& sink)>;

// Walks every entry of an xz-compressed tar read from an open file, from its current offset, streaming:
// memory stays small whatever the archive's size. The descriptor stays open.
std::expected<void, Failure> walk_tar_xz_fd(int fd, const Visit& visit, const Limits& limits = {});

}  // namespace tz::archive_read
