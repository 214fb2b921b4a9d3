/*
 * Walks a libarchive stream entry by entry and hands chosen data to a callback in small pieces.
 * Both entry points first make sure the library loaded, then build a reader, open it on memory or
 * a descriptor, and pass it to walk(), which drives the decoding. For each entry the visitor
 * either fills in a sink or leaves it empty, and that choice decides between reading and skipping.
 * Failures come back as a stage plus text, and the reader is freed on every return path.
 */
#include "platform/archive_read.hpp"

#include "platform/archive_library.hpp"

#include <memory>

namespace tz::archive_read {

namespace {

// libarchive's functions. Only reached once archive_library::library().get() has answered them (see
// new_reader).
const archive_library::Functions& lib() {
  return *archive_library::library().get();
}

struct ArchiveDeleter {
  void operator()(archive* a) const { lib().read_free(a); }
};

std::string error_text(archive* a, const char* fallback) {
  const char* s = lib().error_string(a);
  return s && *s ? std::string(s) : std::string(fallback);
}

std::unexpected<Failure> failure(Stage stage, std::string text) {
  return std::unexpected(Failure{stage, std::move(text)});
}

using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

ArchivePtr new_reader(Kind kind) {
  ArchivePtr a(lib().read_new());
  if (!a) return a;
  if (kind == Kind::TarXz) {
    lib().read_support_filter_xz(a.get());
    lib().read_support_format_tar(a.get());
    lib().read_support_format_gnutar(a.get());
  } else {
    // The seekable reader follows the central directory, as zip readers should.
    lib().read_support_format_zip_seekable(a.get());
  }
  return a;
}

// Walks the entries of an opened archive; answers whether an entry was taken. With `stop_after_take` the
// walk ends after the first entry taken.
std::expected<bool, Failure> walk(archive* a, const Visit& visit, const Limits& limits,
                                  bool stop_after_take) {
  // For a tar.xz, filter 0 is the one next to the tar reader, so this counts decompressed bytes,
  // headers and skipped data included. A count equal to the limit still passes.
  auto over_limit = [&] {
    const la_int64_t unpacked = lib().filter_bytes(a, 0);
    return unpacked > 0 && static_cast<std::uint64_t>(unpacked) > limits.max_unpacked;
  };
  bool taken = false;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = lib().read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return taken;
    // A warning still leaves a usable entry, so only worse results end the walk.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failure(Stage::Header, error_text(a, "bad header"));
    if (over_limit()) return failure(Stage::Limit, "archive unpacks to more than the allowed size");
    EntryInfo info;
    if (const char* p = lib().entry_pathname(entry)) info.path = p;
    const auto type = lib().entry_filetype(entry);
    // A hard link entry is typed as a regular file but carries no data of its own.
    info.regular = type == AE_IFREG && lib().entry_hardlink(entry) == nullptr;
    info.symlink = type == AE_IFLNK;
    if (lib().entry_size_is_set(entry)) info.size = static_cast<std::uint64_t>(lib().entry_size(entry));
    Sink sink;
    if (!visit(info, sink)) return failure(Stage::Sink, {});
    if (!sink) {
      if (lib().read_data_skip(a) != ARCHIVE_OK)
        return failure(Stage::Header, error_text(a, "cannot skip entry"));
      continue;
    }
    // Set before any data is read, so an empty entry counts as taken too.
    taken = true;
    char buf[8192];
    while (true) {
      // A plain 20000-byte entry arrives as 8192, 8192 and 3616 bytes, then 0 ends it. Each piece
      // points into buf, which the next read overwrites, so a sink must copy what it keeps.
      const la_ssize_t n = lib().read_data(a, buf, sizeof buf);
      if (n < 0) return failure(Stage::Data, error_text(a, "cannot read entry"));
      if (n == 0) break;
      if (over_limit()) return failure(Stage::Limit, "archive unpacks to more than the allowed size");
      if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) return failure(Stage::Sink, {});
    }
    if (stop_after_take) return true;
  }
}

}  // namespace

std::expected<bool, Failure> extract_first(std::string_view data, Kind kind, const Pick& pick,
                                           const Sink& sink, const Limits& limits) {
  // Must come before new_reader(), because lib() dereferences what get() answers.
  if (!archive_library::library().get()) return failure(Stage::Open, archive_library::library().error());
  ArchivePtr a = new_reader(kind);
  if (!a) return failure(Stage::Open, "out of memory");
  if (lib().read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK)
    return failure(Stage::Open, error_text(a.get(), "cannot open archive"));
  return walk(
      a.get(),
      [&](const EntryInfo& info, Sink& out) {
        // An entry without a name is never offered to pick. Leaving out empty makes walk() skip
        // the entry.
        if (!info.path.empty() && pick(info)) out = sink;
        return true;
      },
      limits, true);
}

std::expected<void, Failure> walk_tar_xz_fd(int fd, const Visit& visit, const Limits& limits) {
  if (!archive_library::library().get()) return failure(Stage::Open, archive_library::library().error());
  ArchivePtr a = new_reader(Kind::TarXz);
  if (!a) return failure(Stage::Open, "out of memory");
  if (lib().read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK)
    return failure(Stage::Open, error_text(a.get(), "cannot open archive"));
  auto walked = walk(a.get(), visit, limits, false);
  if (!walked) return std::unexpected(walked.error());
  return {};
}

}  // namespace tz::archive_read
