// A thin layer over libzip: writing archives entry by entry (files are streamed from disk when the archive is
// finished, never loaded whole) and reading entries as streams with their checksum verified. Library failures
// come back as texts or AppErrors; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

struct zip;
struct zip_file;
struct zip_source;

namespace tz::zip_archive {

// Largest entry written without 64-bit size fields.
inline constexpr std::uint64_t kMaxPlainEntrySize = 0xFFFFFFFFull;
// Largest archive opened for reading by default.
inline constexpr std::uint64_t kMaxArchiveBytes = 64ull << 30;

enum class Method { Store, Deflate };

struct EntryOptions {
  Method method = Method::Deflate;
  int level = 6;                   // deflate level (ignored for Store)
  std::time_t mtime = 0;           // written as UTC date and time in the entry's DOS fields
  std::uint32_t unix_mode = 0644;  // regular-file permission bits
};

// Builds an archive at `dest`. Nothing reaches the file system until commit(): libzip writes a temporary
// file beside `dest` and renames it over `dest`, so a failed or abandoned write never leaves a truncated
// file under the chosen name.
class Writer {
 public:
  // Checks that `dest` can be created (its folder exists, it is not a folder itself, the folder is
  // writable): Io with the system's error otherwise.
  static Result<Writer> create(const std::filesystem::path& dest);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();  // discards an uncommitted archive

  // Adds an entry holding `data` (copied). Errors carry libzip's text.
  std::expected<void, std::string> add_bytes(const std::string& name, std::string data,
                                             const EntryOptions& o);
  // Adds an entry whose data is read from `file` while the archive is committed.
  std::expected<void, std::string> add_file(const std::string& name, const std::filesystem::path& file,
                                            std::uint64_t size, const EntryOptions& o);
  // Adds an entry whose data is the first `size` bytes of the open file `fd`, read while the archive is
  // committed (for data written beforehand into a file of its own, such as an unlinked temporary file). The
  // archive takes the descriptor and closes it, also when the entry cannot be added.
  std::expected<void, std::string> add_descriptor(const std::string& name, int fd, std::uint64_t size,
                                                  const EntryOptions& o);
  // Writes the archive. The error text names the failure; `io` is true for read or write failures of the
  // file system (as opposed to the archive itself).
  struct CommitError {
    std::string text;
    bool io = false;
  };
  std::expected<void, CommitError> commit();

 private:
  explicit Writer(::zip* za);
  std::expected<void, std::string> finish_entry(std::int64_t index, const EntryOptions& o);
  // Adds the entry of a source the archive takes (freed here when the entry cannot be added).
  std::expected<void, std::string> add_source(const std::string& name, zip_source* src,
                                              const EntryOptions& o);
  ::zip* za_ = nullptr;
};

struct EntryInfo {
  std::string name;
  std::uint64_t size = 0;             // declared uncompressed size
  std::uint64_t compressed_size = 0;  // declared compressed size
  std::uint16_t method = 0;           // 0 stored, 8 deflate, ...
};

class Entry;

// Reads an archive from an open file descriptor's file (end-of-central-directory search, ZIP64 records).
class Reader {
 public:
  // Io when the file cannot be opened (it is opened as a user-named file: no devices or pipes, at most
  // `max_bytes`); otherwise the text of why it is not a readable archive as the second alternative (callers
  // put it into their own message).
  struct OpenError {
    bool io = false;
    AppError error = AppError::custom("");
  };
  static std::expected<Reader, OpenError> open(const std::filesystem::path& path,
                                               std::uint64_t max_bytes = kMaxArchiveBytes);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::uint64_t entry_count() const;
  std::optional<EntryInfo> info(std::uint64_t index) const;
  // The index of the entry with exactly this name.
  std::optional<std::uint64_t> find(const std::string& name) const;
  // Opens the entry for reading its decompressed data (fails for encrypted entries, unsupported methods...).
  std::expected<Entry, std::string> open_entry(std::uint64_t index) const;

 private:
  explicit Reader(::zip* za);
  ::zip* za_ = nullptr;
};

// One entry's data as a stream. The checksum is verified by the library when the end is reached: a
// mismatch is a read error. read() never yields more than the declared size: data beyond it is an error.
class Entry {
 public:
  Entry(Entry&&) noexcept;
  Entry& operator=(Entry&&) noexcept;
  ~Entry();
  // Bytes read into `buf` (0 at the end), or the library's error text.
  std::expected<std::size_t, std::string> read(char* buf, std::size_t len);
  std::uint64_t declared_size() const { return declared_; }

 private:
  friend class Reader;
  Entry(::zip_file* f, std::uint64_t declared) : f_(f), declared_(declared) {}
  ::zip_file* f_ = nullptr;
  std::uint64_t declared_ = 0;
  std::uint64_t seen_ = 0;
  bool ended_ = false;
};

// Reads an entry whole, refusing more than `cap` bytes (declared or actual).
std::expected<std::string, std::string> read_all(Entry& e, std::uint64_t cap);

}  // namespace tz::zip_archive
