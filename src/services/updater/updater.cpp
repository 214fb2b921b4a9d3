/*
 * Checks for, downloads, verifies and installs program updates, and keeps the state of that
 * sequence for the page. A manifest newer than the running version becomes the offer; its package
 * is streamed into an unnamed file, hashed on the way and checked against the built-in key before
 * it counts as downloaded. Installing verifies that file again, unpacks it beside the destinations
 * and switches over through a journal. Session guards the offer, the package and the cancel flag
 * with one mutex, which it releases during network and install work. An interrupted install must
 * be settled before a new one starts, so both the Session constructor and install do that first.
 */
#include "services/updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/archive_read.hpp"
#include "platform/crypto.hpp"
#include "platform/http_client.hpp"
#include "platform/http_error_text.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/semver.hpp"
#include "shared/anonymous_file.hpp"
#include "shared/json_reader.hpp"
#include "shared/user_file.hpp"

namespace tz::updater {

namespace fs = std::filesystem;

// The date key is written even when there is no date, as null, so the page finds the same three
// keys each time.
void to_json(nlohmann::ordered_json& j, const UpdateInfo& u) {
  j = nlohmann::ordered_json::object();
  j["version"] = u.version;
  j["body"] = u.body;
  j["date"] = u.date ? nlohmann::ordered_json(*u.date) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const UpdateStarted& e) {
  j = nlohmann::ordered_json::object();
  j["phase"] = "started";
  j["contentLength"] =
      e.content_length ? nlohmann::ordered_json(*e.content_length) : nlohmann::ordered_json(nullptr);
}

// The length counts the bytes since the last progress event, not the total; the receiver has to
// add them up.
void to_json(nlohmann::ordered_json& j, const UpdateChunk& e) {
  j = nlohmann::ordered_json::object();
  j["phase"] = "progress";
  j["chunkLength"] = e.chunk_length;
}

void to_json(nlohmann::ordered_json& j, const UpdateFinished&) {
  j = nlohmann::ordered_json::object();
  j["phase"] = "finished";
}

namespace {

// Bytes gathered before a progress event goes out. With pieces of 100 KiB the third one reaches
// the step and a single event reports 300 KiB.
constexpr std::size_t kProgressStep = 256 * 1024;
constexpr const char* kJournalHead = "tz-update-journal 1\n";
constexpr const char* kDownloadCancelled = "更新下载已取消";

AppError custom(std::string text) {
  return AppError::custom(std::move(text));
}

// A URL whose origin cannot be parsed counts as not https.
bool is_https(std::string_view url) {
  auto origin = http::url_origin(url);
  return origin && origin->scheme == "https";
}

// The manifest is small and gets limits on total time and size. A package has no total limit,
// because its duration depends on its size; download() holds it to a minimum rate and a byte limit
// instead.
http::Client client_for(const Settings& s, bool manifest) {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(30);
  o.read_timeout = std::chrono::seconds(60);
  if (manifest) {
    o.total_timeout = std::chrono::seconds(60);
    o.max_body = kMaxManifestBytes;
  }
  // Asked for redirects as well, so an https address cannot lead on to a plain http one.
  o.allow_redirect = [](std::string_view url) { return is_https(url); };
  o.ca_file = s.ca_file;
  return http::Client(std::move(o));
}

// The failure's own text: the page says which operation failed ("检查更新失败：…", "下载失败：…").
std::string http_failure(const http::Error& err) {
  if (err.kind == http::ErrorClass::Redirect) {
    const std::string chain = error_chain_text(err);
    return "重定向被拒绝（只允许 https）" + (chain.empty() ? "" : "：" + chain);
  }
  return describe_http_error(err);
}

// Absent notes become an empty text, while an absent date stays absent and reaches the page as
// null. The single reads are not checked here; finish() decides between the manifest and an error.
json::Read<Manifest> read_manifest_value(const json::Value& v) {
  json::ObjectReader r(v, "UpdateManifest", {"version", "notes", "pub_date", "url", "signature"});
  Manifest m;
  m.version = r.req<std::string>("version");
  m.notes = r.opt<std::string>("notes").value_or("");
  m.pub_date = r.opt<std::string>("pub_date");
  m.url = r.req<std::string>("url");
  m.signature = r.req<std::string>("signature");
  return r.finish(std::move(m));
}

// Hashes the whole file behind `fd` (from offset 0, whatever the descriptor's position).
Result<crypto::Digest512> hash_file(int fd, std::uint64_t size) {
  crypto::Blake2b512 h;
  std::vector<char> buf(1 << 20);
  std::uint64_t off = 0;
  while (off < size) {
    // pread leaves the descriptor's position alone, and a short read is fine because `off`
    // advances by what arrived.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(AppError::from_errno(errno, "读取更新包"));
    // The file ended before `size` bytes were hashed; without this test the loop would not end.
    if (n == 0) return fail(custom("更新包在校验时变短了"));
    h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    off += static_cast<std::uint64_t>(n);
  }
  return h.finish();
}

// Verifies the package file against its signature: prehashed signatures from `digest` when given (computed
// while downloading), else from the file; legacy signatures over the mapped file's bytes.
Status verify_package(const Settings& s, const Manifest& m, int fd, std::uint64_t size,
                      const std::optional<crypto::Digest512>& digest) {
  auto key = parse_public_key_base64(s.pubkey);
  if (!key) return fail(key.error());
  auto sig = parse_signature(m.signature);
  if (!sig) return fail(sig.error());
  // The envelope comes before the bytes, so a wrong key or version is reported without reading the
  // package.
  if (auto ok = check_signature_envelope(*key, *sig, m.version); !ok) return ok;
  // mmap refuses a length of 0, so an empty package gets its own message here.
  if (size == 0) return fail(custom("更新包为空"));
  if (sig->prehashed) {
    if (digest) return verify_digest(*key, *sig, *digest);
    auto d = hash_file(fd, size);
    if (!d) return fail(d.error());
    return verify_digest(*key, *sig, *d);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(AppError::from_errno(errno, "读取更新包"));
  auto ok = verify_bytes(*key, *sig, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return ok;
}

// An unnamed file in the temporary folder: nothing is left behind, whatever ends the process.
Result<int> download_file() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  // Without a usable temporary folder from the system, /tmp is tried.
  if (ec) dir = "/tmp";
  return tz::anonymous_file::create(dir, "创建下载临时文件");
}

template <class Event>
std::string payload(const Event& e) {
  return nlohmann::ordered_json(e).dump();
}

std::optional<std::uint64_t> content_length(const http::Head& head) {
  const std::string text = head.header("content-length");
  // Nineteen digits always fit 64 bits, so stoull cannot overflow. Longer or non-numeric values
  // count as no declared length, which leaves only the general size limit.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
    return std::nullopt;
  return std::stoull(text);
}

// Where a package entry goes, or nothing for a name the package may not hold.
std::optional<fs::path> destination(const Settings& s, std::string_view entry) {
  // The entry name only selects among three fixed paths and is not joined to the folder itself, so
  // a name such as "../x" yields nothing.
  const fs::path folder = s.program.parent_path();
  if (entry == kProgramEntry) return s.program;
  if (entry == kBridgeEntry) return folder / kBridgeEntry;
  if (entry == kExtensionEntry) return folder / kExtensionEntry;
  return std::nullopt;
}

// The program comes last: by the time it is replaced, the other files of the same package are
// already in place.
int install_rank(std::string_view entry) {
  if (entry == kExtensionEntry) return 0;
  if (entry == kBridgeEntry) return 1;
  return 2;
}

// Every entry a package may hold, in the order they are put in place.
constexpr std::array<const char*, 3> kEntries = {kExtensionEntry, kBridgeEntry, kProgramEntry};

// An install writes every file under a fixed name beside its destination first, then commits by renaming
// its journal into place, then renames the files over the old ones. The next start (or the next install)
// finishes a committed install from the journal and removes the files of one that never committed, so a
// kill at any moment leaves the files of one version and no temporaries.
fs::path staged_path(const fs::path& dest) {
  // For "/opt/app/tool" this is "/opt/app/.tool.update-new". Staying in the same folder keeps the
  // later rename within one file system, where it replaces the old file in one step. The name is
  // fixed so that a later start can find it.
  return dest.parent_path() / ("." + dest.filename().string() + ".update-new");
}

fs::path journal_path(const Settings& s) {
  return s.program.parent_path() / ("." + s.program.filename().string() + ".update-journal");
}

fs::path journal_temp_path(const Settings& s) {
  return s.program.parent_path() / ("." + s.program.filename().string() + ".update-journal.new");
}

// One unpacked file waiting under its temporary name. `fd` is open while the archive is being
// written and -1 once it has been closed.
struct Staged {
  std::string entry;
  fs::path dest;
  fs::path temp;
  int fd = -1;
};

// For use before the commit only: afterwards the journal names these files, and deleting them
// would leave nothing to finish from.
void discard(std::vector<Staged>& staged) {
  for (auto& s : staged) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    if (!s.temp.empty()) ::unlink(s.temp.c_str());
  }
  staged.clear();
}

AppError folder_failure(const fs::path& folder, int err) {
  return custom("无法写入安装目录 " + folder.string() + "：" + std::strerror(err));
}

// Flushing a file does not make its name durable; a rename or unlink is sure to survive a power
// loss only after its folder was flushed.
bool sync_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool ok = ::fsync(dir) == 0;
  ::close(dir);
  return ok;
}

// The entries a committed journal names, in order; nothing when it is absent or not one this program wrote.
std::optional<std::vector<std::string>> read_journal(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<char, 512> buf{};
  std::string text;
  while (text.size() < buf.size()) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The head, the final line end and a size below the 512-byte buffer show that the text is whole.
  // Anything else counts as not committed.
  if (!text.starts_with(kJournalHead) || !text.ends_with("\n") || text.size() >= buf.size())
    return std::nullopt;
  std::vector<std::string> entries;
  std::size_t pos = std::string_view(kJournalHead).size();
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string entry = text.substr(pos, nl - pos);
    pos = nl + 1;
    // One unknown name rejects the whole journal, so callers may look up a destination for each
    // returned entry without testing it.
    if (std::find(kEntries.begin(), kEntries.end(), entry) == kEntries.end()) return std::nullopt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Every folder an install writes into.
std::vector<fs::path> install_folders(const Settings& s) {
  std::vector<fs::path> out;
  for (const char* entry : kEntries) {
    fs::path folder = destination(s, entry)->parent_path();
    // Destinations in the same folder give it once, so it is not flushed repeatedly.
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
  return out;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  // The limit is repeated here for texts that did not come through the HTTP client, and it is
  // applied before parsing.
  if (text.size() > kMaxManifestBytes) return fail(custom("更新清单过大（超过 64 KiB）"));
  auto m = json::read_text<Manifest>(text, read_manifest_value);
  if (!m) return fail(custom("更新清单无效：" + m.error()));
  if (!parse_semver(m->version)) return fail(custom("更新清单无效：版本号不是语义化版本：" + m->version));
  return std::move(*m);
}

Result<bool> is_newer(std::string_view offered, std::string_view current) {
  auto a = parse_semver(offered);
  if (!a) return fail(custom("版本号不是语义化版本：" + std::string(offered)));
  auto b = parse_semver(current);
  if (!b) return fail(custom("当前版本号不是语义化版本：" + std::string(current)));
  // Strictly newer: with 1.2.0 running, neither 1.2.0 nor 1.2.0+5 is an update, and 1.2.0-rc.1
  // ranks below it.
  return compare_precedence(*a, *b) > 0;
}

Result<std::optional<Manifest>> check(const Settings& s) {
  if (s.endpoint.empty()) return fail(custom("未配置更新地址"));
  if (!is_https(s.endpoint)) return fail(custom("更新地址必须使用 https：" + http::redact_url(s.endpoint)));
  auto res = client_for(s, true).send(http::get(s.endpoint));
  if (!res) return fail(custom(http_failure(res.error())));
  if (!res->success()) return fail(custom("HTTP " + std::to_string(res->status)));
  auto m = parse_manifest(res->body);
  if (!m) return fail(m.error());
  auto newer = is_newer(m->version, s.current_version);
  if (!newer) return fail(newer.error());
  // An empty optional means the check succeeded and there is nothing newer, as opposed to an
  // error.
  if (!*newer) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*m));
}

// Takes over the descriptor. The file has no name, so closing it in the destructor also frees the
// disk space.
Package::Package(int fd, std::uint64_t size, Manifest manifest)
    : fd_(fd), size_(size), manifest_(std::move(manifest)) {}

Package::~Package() {
  if (fd_ >= 0) ::close(fd_);
}

// Streams the package through two callbacks that write, hash and count each piece, then verifies
// the result. The package is returned only when its signature holds.
Result<std::unique_ptr<Package>> download(const Settings& s, const Manifest& m, const ProgressFn& progress,
                                          const StopCheck& stop) {
  // Everything that can be judged before the download is: a package that could never verify is not fetched.
  auto key = parse_public_key_base64(s.pubkey);
  if (!key) return fail(key.error());
  auto sig = parse_signature(m.signature);
  if (!sig) return fail(sig.error());
  if (auto ok = check_signature_envelope(*key, *sig, m.version); !ok) return fail(ok.error());
  if (!is_https(m.url)) return fail(custom("更新包地址必须使用 https：" + http::redact_url(m.url)));

  auto opened = download_file();
  if (!opened) return fail(opened.error());
  // Closed on every early return; handed to the package at the end.
  std::unique_ptr<int, void (*)(int*)> fd(new int(*opened), [](int* p) {
    if (*p >= 0) ::close(*p);
    delete p;
  });

  crypto::Blake2b512 hash;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  std::uint64_t unreported = 0;
  // The callbacks can only answer false to end the transfer; the reason is kept here.
  std::optional<AppError> stopped;
  auto report = [&] {
    if (unreported > 0 && progress) progress(payload(UpdateChunk{unreported}));
    unreported = 0;
  };
  auto on_head = [&](const http::Head& head) {
    if (!head.success()) {
      stopped = custom("HTTP " + std::to_string(head.status));
      return false;
    }
    declared = content_length(head);
    // A declared length over the limit ends the download before any body is stored.
    if (declared && *declared > kMaxPackageBytes) {
      stopped = custom("更新包过大");
      return false;
    }
    if (progress) progress(payload(UpdateStarted{declared}));
    return true;
  };
  auto on_chunk = [&](std::string_view piece) {
    received += piece.size();
    // Checked before writing, so the file cannot grow past the limit or past the declared length,
    // even when the server sends more than it announced.
    if (received > kMaxPackageBytes || (declared && received > *declared)) {
      stopped = custom("更新包过大");
      return false;
    }
    if (!user_file::write_all(*fd, piece.data(), piece.size())) {
      stopped = AppError::from_errno(errno, "写入下载临时文件");
      return false;
    }
    // Hashed only after the write succeeded, so the digest covers exactly what the file holds.
    hash.update(piece);
    unreported += piece.size();
    if (unreported >= kProgressStep) report();
    return true;
  };
  // The minimum rate, judged over whole windows: a server that keeps a byte coming now and then would
  // otherwise hold the download for hours (the per-read limit only ends total silence).
  bool cancelled = false;
  bool too_slow = false;
  auto window_start = std::chrono::steady_clock::now();
  std::uint64_t window_bytes_start = 0;
  http::Request req = http::get(m.url);
  req.stop = [&] {
    if (stop && stop()) {
      cancelled = true;
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // A window of zero turns the rate check off. Otherwise nothing is judged until a full window
    // has passed, and its real length counts: 1024 bytes/s over 30,500 ms asks for 31,232 bytes.
    if (s.min_rate_window.count() > 0 && now - window_start >= s.min_rate_window) {
      const auto window_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start).count();
      const std::uint64_t wanted = s.min_rate_bytes_per_s * static_cast<std::uint64_t>(window_ms) / 1000;
      if (received - window_bytes_start < wanted) {
        too_slow = true;
        return true;
      }
      // Each window starts fresh, so a fast beginning cannot make up for a later stall.
      window_start = now;
      window_bytes_start = received;
    }
    return false;
  };
  auto head = client_for(s, false).stream(req, on_head, on_chunk);
  // Our own reasons for ending the transfer come before the client's error, so the user reads "too
  // large" or "cancelled" and not a general transfer failure.
  if (stopped) return fail(*stopped);
  if (cancelled) return fail(custom(kDownloadCancelled));
  if (too_slow) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(s.min_rate_window).count();
    return fail(custom("下载速度过慢（" + std::to_string(secs) + " 秒内平均不足 " +
                       std::to_string(s.min_rate_bytes_per_s / 1024) + " KiB/s）"));
  }
  if (!head) return fail(custom(http_failure(head.error())));
  // Sends the remainder below the progress step, so the chunk lengths add up to the bytes
  // received.
  report();
  if (declared && received != *declared) return fail(custom("更新包不完整"));

  // The package owns the descriptor from here on. The holder is set to -1 so that it is not closed
  // twice, and a failed verification closes it by destroying the package.
  auto package = std::make_unique<Package>(*fd, received, m);
  *fd = -1;
  // The digest gathered on the way spares a second read of a prehashed package; a legacy signature
  // still reads the file.
  if (auto ok = verify_package(s, m, package->fd(), received, hash.finish()); !ok) return fail(ok.error());
  if (progress) progress(payload(UpdateFinished{}));
  return package;
}

// Settles what an earlier install left, and can be repeated at any point. With a valid journal the
// remaining renames are done; without one the temporary files are deleted.
Status finish_interrupted_install(const Settings& s) {
  const fs::path journal = journal_path(s);
  std::optional<AppError> failed;
  if (auto entries = read_journal(journal)) {
    // Committed: every file was written and flushed before the journal went in place; put the rest in place.
    for (const auto& entry : *entries) {
      const fs::path dest = *destination(s, entry);
      const fs::path temp = staged_path(dest);
      struct stat st {};
      // Each rename uses up its temporary file, so a missing one means that this step was done
      // before the interruption.
      if (::lstat(temp.c_str(), &st) != 0) continue;  // already in place
      if (::rename(temp.c_str(), dest.c_str()) != 0 && !failed)
        failed = custom("完成上次的更新安装失败：替换 " + dest.string() + " 失败：" + std::strerror(errno));
    }
    // The loop tries the remaining entries even after a failure, then reports the first one.
    // Returning here keeps the journal and the unmoved files for another attempt.
    if (failed) return fail(*failed);
    // The renames are flushed before the journal goes; otherwise a power loss could keep its
    // removal and lose a rename.
    for (const auto& folder : install_folders(s)) sync_folder(folder);
  }
  // Not committed (or finished above): whatever an install left behind goes.
  for (const char* entry : kEntries) ::unlink(staged_path(*destination(s, entry)).c_str());
  ::unlink(journal_temp_path(s).c_str());
  if (::unlink(journal.c_str()) == 0) sync_folder(journal.parent_path());
  return {};
}

// Verifies the package, unpacks it to temporary files, commits through the journal and renames.
// Errors before the commit remove the temporary files; errors after it leave them for
// finish_interrupted_install.
Status install(const Settings& s, const Package& package) {
  const Manifest& m = package.manifest();
  // No digest is passed, so the file's present bytes are checked again and not just the result
  // from the download.
  if (auto ok = verify_package(s, m, package.fd(), package.size(), std::nullopt); !ok) return ok;
  // Writing the download left the position at the end, and the verification does not move it;
  // unpacking has to start at 0.
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) return fail(AppError::from_errno(errno, "读取更新包"));
  // An install cut short before leaves its own files first: they are finished or removed, never mixed in.
  if (auto ok = finish_interrupted_install(s); !ok) return ok;

  std::vector<Staged> staged;
  std::optional<AppError> refused;
  archive_read::Limits limits;
  // Limits the unpacked size to twice the largest package, so a small archive cannot fill the
  // disk.
  limits.max_unpacked = kMaxPackageBytes * 2;
  auto walked = archive_read::walk_tar_xz_fd(
      package.fd(),
      [&](const archive_read::EntryInfo& info, archive_read::Sink& sink) {
        std::string_view name = info.path;
        while (name.starts_with("./")) name.remove_prefix(2);
        auto dest = destination(s, name);
        // Only regular files under the known names pass. A link or a folder entry refuses the
        // whole package.
        if (!dest || !info.regular) {
          refused = custom("更新包含有不允许的条目：" + info.path);
          return false;
        }
        // A second entry of the same name would truncate and rewrite the first one's temporary
        // file.
        for (const auto& st : staged) {
          if (st.entry == name) {
            refused = custom("更新包含有重复的条目：" + info.path);
            return false;
          }
        }
        const fs::path folder = dest->parent_path();
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
          // Creates one level only; EEXIST is accepted in case the folder appeared since the test.
          if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            refused = folder_failure(folder, errno);
            return false;
          }
        }
        Staged st{std::string(name), *dest, staged_path(*dest), -1};
        // O_TRUNC clears a leftover of the same name, and O_NOFOLLOW refuses a symbolic link
        // there, so the write cannot land elsewhere.
        st.fd = ::open(st.temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (st.fd < 0) {
          refused = folder_failure(folder, errno);
          return false;
        }
        staged.push_back(std::move(st));
        // The number is copied because `staged` may move its elements when the next entry is
        // added.
        const int out = staged.back().fd;
        sink = [out, &refused](std::string_view piece) {
          if (user_file::write_all(out, piece.data(), piece.size())) return true;
          refused = AppError::from_errno(errno, "写入更新文件");
          return false;
        };
        return true;
      },
      limits);
  // Looked at before `walked`, because a refusal also ends the walk and its text is the more exact
  // one.
  if (refused) {
    discard(staged);
    return fail(*refused);
  }
  if (!walked) {
    discard(staged);
    return fail(custom("更新包无法解开：" + walked.error().text));
  }
  const bool has_program =
      std::any_of(staged.begin(), staged.end(), [](const Staged& st) { return st.entry == kProgramEntry; });
  if (!has_program) {
    discard(staged);
    return fail(custom(std::string("更新包缺少程序文件 ") + kProgramEntry));
  }
  for (auto& st : staged) {
    struct stat info {};
    if (::fstat(st.fd, &info) == 0 && info.st_size == 0) {
      // Copied first: discard clears the vector that `st` refers to.
      const std::string entry = st.entry;
      discard(staged);
      return fail(custom("更新包中的文件为空：" + entry));
    }
    // The content must be on disk before the journal can name it. close is checked as well, since
    // a write error may only show up there.
    if (::fchmod(st.fd, 0755) != 0 || ::fsync(st.fd) != 0 || ::close(st.fd) != 0) {
      const int err = errno;
      st.fd = -1;
      discard(staged);
      return fail(AppError::from_errno(err, "写入更新文件"));
    }
    st.fd = -1;
  }
  // The archive's own order does not matter; the journal and the renames follow this one.
  std::stable_sort(staged.begin(), staged.end(), [](const Staged& a, const Staged& b) {
    return install_rank(a.entry) < install_rank(b.entry);
  });

  // The commit: the journal names what is to be put in place, and goes in place itself in one rename,
  // after the files it names are on disk.
  std::string text = kJournalHead;
  for (const auto& st : staged) text += st.entry + "\n";
  const fs::path journal = journal_path(s);
  const fs::path journal_temp = journal_temp_path(s);
  {
    bool written = false;
    // Makes the names of the temporary files durable before a journal refers to them.
    for (const auto& folder : install_folders(s)) sync_folder(folder);
    const int fd = ::open(journal_temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      written = user_file::write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
      written = ::close(fd) == 0 && written;
    }
    // This rename is the point of no return: before it the old version stays, after it the new one
    // will be completed.
    if (!written || ::rename(journal_temp.c_str(), journal.c_str()) != 0) {
      const int err = errno;
      ::unlink(journal_temp.c_str());
      discard(staged);
      return fail(folder_failure(journal.parent_path(), err));
    }
    sync_folder(journal.parent_path());
  }
  for (const auto& st : staged) {
    if (::rename(st.temp.c_str(), st.dest.c_str()) != 0) {
      // Committed: the next start finishes what this could not.
      return fail(custom("替换 " + st.dest.string() + " 失败：" + std::strerror(errno)));
    }
  }
  // Same order as in the recovery: destinations first, then the journal's removal.
  for (const auto& folder : install_folders(s)) sync_folder(folder);
  ::unlink(journal.c_str());
  sync_folder(journal.parent_path());
  return {};
}

// Replaces the running process and returns only when that failed, which is why the result is an
// error and not a status.
AppError relaunch(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string self = program.string();
  argv.push_back(self.data());
  // execv wants writable char pointers, so they point into copies that stay alive until the call.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv discards the stdio buffers along with the process, so pending output is written first.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(self.c_str(), argv.data());
  return custom("重启应用失败：" + self + "：" + std::strerror(errno));
}

Session::Session(Settings settings, ProgressFn progress)
    : settings_(std::move(settings)), progress_(std::move(progress)) {
  // A failure is ignored here because install() runs the same recovery again and reports it.
  if (!settings_.program.empty()) (void)finish_interrupted_install(settings_);
}

// The caller must hold the mutex. True when the package is at least as new as the offer: with
// 1.3.0 downloaded, an offer of 1.3.0 needs no download, one of 1.4.0 does.
bool Session::holds_offered_locked() const {
  if (!package_ || !offered_) return false;
  auto newer = is_newer(offered_->version, package_->manifest().version);
  return newer && !*newer;
}

Result<std::string> Session::check() {
  // The request runs without the lock, so cancel() and close() are not held up by a slow server.
  auto offered = updater::check(settings_);
  if (!offered) return fail(offered.error());
  std::lock_guard lock(mutex_);
  // Replaces the earlier offer even when nothing newer was found; a failed check leaves it
  // untouched.
  offered_ = std::move(*offered);
  if (!offered_) return std::string("null");
  return nlohmann::ordered_json(UpdateInfo{offered_->version, offered_->notes, offered_->pub_date}).dump();
}

Status Session::download() {
  std::unique_lock lock(mutex_);
  // One download at a time: a caller that finds one running gets its outcome.
  bool waited = false;
  while (downloading_) {
    // Waits for the count to change, not for the flag, because another caller may start a new
    // download before this one wakes up.
    const std::uint64_t ended = downloads_ended_;
    download_ended_.wait(lock, [&] { return downloads_ended_ != ended; });
    waited = true;
  }
  // A caller that waited gets the failure of that download instead of starting its own attempt at
  // once.
  if (waited && !holds_offered_locked() && last_download_failure_) return fail(*last_download_failure_);
  if (!offered_) return fail(custom("没有可下载的更新，请先检查更新"));
  if (holds_offered_locked()) {
    // Already downloaded and verified: the page's progress still runs from start to finish.
    if (progress_) {
      progress_(payload(UpdateStarted{package_->size()}));
      progress_(payload(UpdateChunk{package_->size()}));
      progress_(payload(UpdateFinished{}));
    }
    return {};
  }
  // Copied because a check or a close may change the offer while the lock is released.
  const Manifest wanted = *offered_;
  // Each download has its own flag, shared with the stop callback, so a late cancel cannot reach
  // the next download.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  cancel_ = cancel;
  downloading_ = true;
  lock.unlock();
  auto package = updater::download(settings_, wanted, progress_, [cancel] { return cancel->load(); });
  lock.lock();
  downloading_ = false;
  cancel_.reset();
  ++downloads_ended_;
  Status outcome;
  if (package) {
    last_download_failure_.reset();
    // A close during the download forgets the offer: what it fetched is not kept either.
    auto newer = package_ ? is_newer(wanted.version, package_->manifest().version) : Result<bool>(true);
    // A package that is as new or newer is kept, so a slow download of an older offer does not
    // replace it.
    if (offered_ && newer && *newer) package_ = std::shared_ptr<const Package>(std::move(*package));
    if (!offered_) outcome = fail(custom(kDownloadCancelled));
  } else {
    last_download_failure_ = package.error();
    outcome = fail(package.error());
  }
  download_ended_.notify_all();
  return outcome;
}

// install_mutex_ lets one install run at a time, while mutex_ is held only to copy or clear the
// pointer. The shared pointer keeps the file open even if close() drops the package meanwhile.
Status Session::install() {
  std::lock_guard installing(install_mutex_);
  std::shared_ptr<const Package> package;
  {
    std::lock_guard lock(mutex_);
    package = package_;
  }
  if (!package) return fail(custom("更新尚未下载"));
  auto done = updater::install(settings_, *package);
  if (done) {
    std::lock_guard lock(mutex_);
    // Cleared only if it is still the installed one, since a newer download may have replaced it.
    // After a failure it stays, so the install can be tried again.
    if (package_ == package) package_.reset();
  }
  return done;
}

Status Session::download_and_install() {
  if (auto ok = download(); !ok) return ok;
  return install();
}

// Only raises the flag: the transfer ends when the client next asks the stop callback, and
// download() then reports the cancellation. Without a running download nothing happens.
void Session::cancel() {
  std::lock_guard lock(mutex_);
  if (cancel_) cancel_->store(true);
}

void Session::close() {
  std::lock_guard lock(mutex_);
  if (cancel_) cancel_->store(true);
  // An empty offer is also how a download that finishes just after this learns that its package is
  // no longer wanted.
  offered_.reset();
  package_.reset();
}

}  // namespace tz::updater
