/*
 * Writes and reads zip archives through libzip; Writer, Reader and Entry each own one libzip
 * handle, which a move hands over and the destructor releases. Writer::create() checks the
 * destination, the add methods register a source with its compression, time and mode, and commit()
 * writes the archive; a Writer destroyed before that discards what was added. A Reader looks
 * entries up by index or name and opens them as an Entry, whose read() holds the data to the size
 * the archive declares. An Entry reads through its Reader's archive, so use it while that Reader
 * lives.
 */
#include "platform/zip_archive.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shared/user_file.hpp"

namespace tz::zip_archive {

namespace {

std::string error_text(zip_error_t* e) {
  const char* s = zip_error_strerror(e);
  return s ? std::string(s) : std::string("unknown zip error");
}

// For failures that leave no archive to ask, such as a failed open. The text is copied out before
// zip_error_fini() releases what it may point to.
std::string code_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = error_text(&e);
  zip_error_fini(&e);
  return s;
}

// The UTC calendar fields of `t` in the zip format's DOS date and time (2-second resolution, from 1980).
void dos_stamp(std::time_t t, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900, so 80 is 1980, the first year the format can hold; earlier times
  // become its first day.
  if (tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01
    return;
  }
  // 2024-05-06 07:08:09 gives the time 7<<11 | 8<<5 | 4 = 14596 and the date 44<<9 | 5<<5 | 6 =
  // 22694. The halved seconds read back as 8, and tm_mon counts from 0 where the format counts
  // from 1.
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

}  // namespace

// ---- Writer ----

Writer::Writer(::zip* za) : za_(za) {}
Writer::Writer(Writer&& o) noexcept : za_(o.za_) {
  o.za_ = nullptr;
}
Writer& Writer::operator=(Writer&& o) noexcept {
  if (this != &o) {
    // An archive this Writer still holds is dropped uncommitted before the other one is taken
    // over.
    if (za_) zip_discard(za_);
    za_ = o.za_;
    o.za_ = nullptr;
  }
  return *this;
}
Writer::~Writer() {
  if (za_) zip_discard(za_);
}

Result<Writer> Writer::create(const std::filesystem::path& dest) {
  if (auto ok = user_file::check_path(dest.native()); !ok) return fail(ok.error());
  // libzip only touches the disk when the archive is committed; check now what would fail then, so a
  // destination that cannot be written is an Io failure before any work is done.
  std::filesystem::path folder = dest.parent_path();
  // A bare name such as "a.zip" has no parent part and lands in the current folder.
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(AppError::from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return fail(AppError::from_errno(ENOTDIR));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return fail(AppError::from_errno(errno));
  // A failing stat is fine here, since the destination need not exist yet; only an existing folder
  // of that name is turned down.
  if (::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(AppError::from_errno(EISDIR));
  int err = 0;
  ::zip* za = zip_open(dest.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return fail(AppError::io(code_text(err)));
  return Writer(za);
}

std::expected<void, std::string> Writer::finish_entry(std::int64_t index, const EntryOptions& o) {
  const auto idx = static_cast<zip_uint64_t>(index);
  const zip_int32_t method = o.method == Method::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  const zip_uint32_t level = o.method == Method::Store ? 0 : static_cast<zip_uint32_t>(o.level);
  std::uint16_t dtime = 0;
  std::uint16_t ddate = 0;
  dos_stamp(o.mtime, dtime, ddate);
  // The upper 16 bits carry the Unix mode: 0644 becomes 0100644 with the regular-file type, then
  // is shifted up. The mask keeps type bits in unix_mode from getting in.
  const zip_uint32_t attributes = (static_cast<zip_uint32_t>(S_IFREG | (o.unix_mode & 07777))) << 16;
  if (zip_set_file_compression(za_, idx, method, level) != 0 ||
      zip_file_set_dostime(za_, idx, dtime, ddate, 0) != 0 ||
      zip_file_set_external_attributes(za_, idx, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    std::string text = error_text(zip_get_error(za_));
    // The entry is already in the archive at this point; without its removal a later commit()
    // would write it with only some of its settings.
    zip_delete(za_, idx);
    return std::unexpected(std::move(text));
  }
  return {};
}

std::expected<void, std::string> Writer::add_source(const std::string& name, zip_source_t* src,
                                                    const EntryOptions& o) {
  const zip_int64_t idx = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    // zip_file_add() takes the source over only on success, so it is freed here on failure. Once
    // it has succeeded, the source belongs to the archive and must not be freed, even when
    // finish_entry() fails.
    zip_source_free(src);
    return std::unexpected(error_text(zip_get_error(za_)));
  }
  return finish_entry(idx, o);
}

std::expected<void, std::string> Writer::add_bytes(const std::string& name, std::string data,
                                                   const EntryOptions& o) {
  if (!za_) return std::unexpected(std::string("archive already closed"));
  // libzip keeps the buffer until commit and frees it with free().
  void* copy = data.empty() ? nullptr : std::malloc(data.size());
  if (!data.empty() && !copy) return std::unexpected(std::string("out of memory"));
  if (copy) std::memcpy(copy, data.data(), data.size());
  // The last argument hands the buffer to libzip. Empty data has no buffer, so there is nothing to
  // hand over.
  zip_source_t* src = zip_source_buffer(za_, copy, data.size(), copy ? 1 : 0);
  if (!src) {
    std::free(copy);
    return std::unexpected(error_text(zip_get_error(za_)));
  }
  return add_source(name, src, o);
}

std::expected<void, std::string> Writer::add_file(const std::string& name, const std::filesystem::path& file,
                                                  std::uint64_t size, const EntryOptions& o) {
  if (!za_) return std::unexpected(std::string("archive already closed"));
  // The file is opened by name when the archive is written, so thousands of entries hold no descriptors.
  zip_source_t* src = zip_source_file(za_, file.c_str(), 0, static_cast<zip_int64_t>(size));
  if (!src) return std::unexpected(error_text(zip_get_error(za_)));
  // The file must stay in place until commit(), which reads its content.
  return add_source(name, src, o);
}

// Takes `fd` over whatever the outcome: on failure it is closed directly or by the stream, source
// or archive that holds it by then, so the caller must not close it again.
std::expected<void, std::string> Writer::add_descriptor(const std::string& name, int fd, std::uint64_t size,
                                                        const EntryOptions& o) {
  if (!za_) {
    ::close(fd);
    return std::unexpected(std::string("archive already closed"));
  }
  // The source reads from where the stream stands: at the start.
  FILE* f = ::lseek(fd, 0, SEEK_SET) == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (!f) {
    // Saved first, because close() may change errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(err)));
  }
  // The source owns the stream from here and closes it when it is freed.
  zip_source_t* src = zip_source_filep(za_, f, 0, static_cast<zip_int64_t>(size));
  if (!src) {
    // Closes the descriptor along with the stream, so no separate close() may follow.
    std::fclose(f);
    return std::unexpected(error_text(zip_get_error(za_)));
  }
  return add_source(name, src, o);
}

std::expected<void, Writer::CommitError> Writer::commit() {
  if (!za_) return std::unexpected(CommitError{"archive already closed", false});
  // zip_close() frees the handle only when it succeeds. After a failure the archive is still open,
  // so the error is read from it first and the handle discarded last.
  if (zip_close(za_) != 0) {
    zip_error_t* e = zip_get_error(za_);
    const int code = zip_error_code_zip(e);
    // The flag is true when reading, writing or opening a file failed and false for every other
    // code.
    CommitError ce{error_text(e), code == ZIP_ER_READ || code == ZIP_ER_WRITE || code == ZIP_ER_OPEN};
    zip_discard(za_);  // also removes libzip's temporary file
    za_ = nullptr;
    return std::unexpected(std::move(ce));
  }
  za_ = nullptr;
  return {};
}

// ---- Reader ----

Reader::Reader(::zip* za) : za_(za) {}
Reader::Reader(Reader&& o) noexcept : za_(o.za_) {
  o.za_ = nullptr;
}
Reader& Reader::operator=(Reader&& o) noexcept {
  if (this != &o) {
    // Discarding is enough to close an archive that was opened read-only, as there is nothing to
    // write back.
    if (za_) zip_discard(za_);
    za_ = o.za_;
    o.za_ = nullptr;
  }
  return *this;
}
Reader::~Reader() {
  if (za_) zip_discard(za_);
}

std::expected<Reader, Reader::OpenError> Reader::open(const std::filesystem::path& path,
                                                      std::uint64_t max_bytes) {
  auto file = user_file::open(path, max_bytes);
  // The flag tells the two failures apart: true when the file itself could not be opened, false
  // when libzip did not accept its content.
  if (!file) return std::unexpected(OpenError{true, std::move(file.error())});
  const int fd = file->release();
  int err = 0;
  ::zip* za = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (!za) {
    ::close(fd);  // zip_fdopen takes the descriptor only on success
    return std::unexpected(OpenError{false, AppError::custom(code_text(err))});
  }
  return Reader(za);
}

std::uint64_t Reader::entry_count() const {
  const zip_int64_t n = zip_get_num_entries(za_, 0);
  // A failed count becomes 0, so a loop over the entries does not run.
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<EntryInfo> Reader::info(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // ZIP_FL_ENC_RAW asks for the name's bytes as stored, without conversion to UTF-8.
  if (zip_stat_index(za_, index, ZIP_FL_ENC_RAW, &st) != 0) return std::nullopt;
  EntryInfo i;
  // libzip marks which fields it filled in; the others keep the defaults of EntryInfo.
  if (st.valid & ZIP_STAT_NAME) i.name = st.name;
  if (st.valid & ZIP_STAT_SIZE) i.size = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) i.compressed_size = st.comp_size;
  if (st.valid & ZIP_STAT_COMP_METHOD) i.method = st.comp_method;
  return i;
}

std::optional<std::uint64_t> Reader::find(const std::string& name) const {
  // c_str() would end at the NUL, so "a\0b" would find the entry "a".
  if (name.find('\0') != std::string::npos) return std::nullopt;
  const zip_int64_t idx = zip_name_locate(za_, name.c_str(), 0);
  if (idx < 0) return std::nullopt;
  return static_cast<std::uint64_t>(idx);
}

std::expected<Entry, std::string> Reader::open_entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za_, index, 0, &st) != 0) return std::unexpected(error_text(zip_get_error(za_)));
  zip_file_t* f = zip_fopen_index(za_, index, 0);
  if (!f) return std::unexpected(error_text(zip_get_error(za_)));
  // A size the archive does not state counts as 0, and read() then fails at the first byte.
  return Entry(f, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
}

// ---- Entry ----

Entry::Entry(Entry&& o) noexcept : f_(o.f_), declared_(o.declared_), seen_(o.seen_), ended_(o.ended_) {
  // The emptied source answers a later read() with "entry closed" and closes nothing when
  // destroyed.
  o.f_ = nullptr;
}
Entry& Entry::operator=(Entry&& o) noexcept {
  if (this != &o) {
    if (f_) zip_fclose(f_);
    f_ = o.f_;
    declared_ = o.declared_;
    seen_ = o.seen_;
    ended_ = o.ended_;
    o.f_ = nullptr;
  }
  return *this;
}
Entry::~Entry() {
  if (f_) zip_fclose(f_);
}

std::expected<std::size_t, std::string> Entry::read(char* buf, std::size_t len) {
  if (!f_) return std::unexpected(std::string("entry closed"));
  if (ended_ || len == 0) return std::size_t{0};
  // Ask for one byte beyond the declared size so an entry that inflates past its header is caught here
  // instead of filling a disk.
  const std::uint64_t left = declared_ - seen_;
  // With 10 bytes declared and 10 seen, 1 byte is still asked for: getting none is the proper end,
  // getting one means the entry is too large.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(len, left + 1));
  const zip_int64_t n = zip_fread(f_, buf, want);
  if (n < 0) return std::unexpected(error_text(zip_file_get_error(f_)));
  if (n == 0) {
    // Set before the size check, so a short entry reports its error once and later reads return 0.
    ended_ = true;
    if (seen_ != declared_) return std::unexpected(std::string("entry shorter than its declared size"));
    return std::size_t{0};
  }
  seen_ += static_cast<std::uint64_t>(n);
  if (seen_ > declared_) return std::unexpected(std::string("entry larger than its declared size"));
  return static_cast<std::size_t>(n);
}

std::expected<std::string, std::string> read_all(Entry& e, std::uint64_t cap) {
  // Checked before the reserve below, so a huge declared size is turned down without allocating
  // memory for it.
  if (e.declared_size() > cap) {
    return std::unexpected("entry of " + std::to_string(e.declared_size()) + " bytes exceeds the limit of " +
                           std::to_string(cap) + " bytes");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(e.declared_size()));
  char buf[64 * 1024];
  for (;;) {
    // No second check against the cap is needed, since read() fails as soon as the data passes the
    // declared size.
    auto n = e.read(buf, sizeof buf);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace tz::zip_archive
