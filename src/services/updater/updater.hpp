// The program's own updates: the manifest check, the streamed download that hashes the package as it
// arrives, the minisign verification, the install that swaps the program's files in place, and the relaunch.
//
// The manifest is a small JSON object served as a static file over https:
//   {"version": "1.2.0", "notes": "...", "pub_date": "...", "url": "https://.../pkg.tar.xz",
//    "signature": "<text of the package's minisign signature file>"}
// The package is an xz-compressed tar of regular files only: "TessalyZoriv" (required), and optionally
// "tessaly-comic-mcp" and "web-extensions/libtz_page_extension.so", each installed beside the program.
//
// The manifest is not signed, so the signature's trusted comment must name the offered version
// ("version:1.2.0"): an older signed package offered under a newer version is refused.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz::updater {

inline constexpr const char* kProgressEvent = "tz://update-progress";
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

// The package's files, in the order they are put in place: the page extension first and the program last,
// so a new program never starts beside an old extension.
inline constexpr const char* kExtensionEntry = "web-extensions/libtz_page_extension.so";
inline constexpr const char* kBridgeEntry = "tessaly-comic-mcp";
inline constexpr const char* kProgramEntry = "TessalyZoriv";

struct Settings {
  std::string endpoint;                // the manifest's https URL
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string current_version;         // the running program's version
  std::optional<std::string> ca_file;  // PEM file of the authorities to trust instead of the system's
  std::filesystem::path program;       // the installed program; the other files go beside it
  // A download slower than this many bytes a second over a whole window fails.
  std::uint64_t min_rate_bytes_per_s = 1024;
  std::chrono::milliseconds min_rate_window = std::chrono::seconds(60);
};

struct Manifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

Result<Manifest> parse_manifest(std::string_view text);

// Whether `offered` ranks above `current` by semantic-version precedence; an offered text that is not a
// semantic version is an error.
Result<bool> is_newer(std::string_view offered, std::string_view current);

// The offered update, or nothing when the manifest offers no newer version. Only https, also after
// redirects, with the server's certificate verified.
Result<std::optional<Manifest>> check(const Settings& settings);

// What a check offers the page: {version, body, date}, date null when the manifest has none.
struct UpdateInfo {
  std::string version;
  std::string body;
  std::optional<std::string> date;
};
void to_json(nlohmann::ordered_json& j, const UpdateInfo& u);

// Payloads of the progress event: {"phase":"started","contentLength":N|null}, {"phase":"progress",
// "chunkLength":n} and {"phase":"finished"}.
struct UpdateStarted {
  std::optional<std::uint64_t> content_length;  // as the server declared it
};
struct UpdateChunk {
  std::uint64_t chunk_length = 0;  // bytes received since the last event
};
struct UpdateFinished {};
void to_json(nlohmann::ordered_json& j, const UpdateStarted& e);
void to_json(nlohmann::ordered_json& j, const UpdateChunk& e);
void to_json(nlohmann::ordered_json& j, const UpdateFinished& e);

// Receives each progress payload as compact JSON.
using ProgressFn = std::function<void(const std::string& payload_json)>;

// A downloaded, verified package: an unnamed temporary file that disappears with the object.
class Package {
 public:
  Package(int fd, std::uint64_t size, Manifest manifest);
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  const Manifest& manifest() const { return manifest_; }

 private:
  int fd_;
  std::uint64_t size_;
  Manifest manifest_;
};

// Downloads the offered package, hashing it while it arrives, and verifies it. "finished" is reported only
// once the package verifies. `stop` answering true ends it ("更新下载已取消"); so does a rate under the
// settings' minimum over a whole window.
Result<std::unique_ptr<Package>> download(const Settings& settings, const Manifest& manifest,
                                          const ProgressFn& progress, const StopCheck& stop = {});

// Verifies the package again, then puts each file in place: every file written first beside its
// destination (mode 755, flushed to disk), then a journal naming them committed in one rename, then each
// renamed over its old name (the page extension first, the program last). An empty file is refused. A
// failure before the commit removes what was written and leaves every old file as it was; one after it is
// finished by `finish_interrupted_install`.
Status install(const Settings& settings, const Package& package);

// Finishes an install that committed but was cut short, and removes the files of one that never
// committed: afterwards the install folder holds the files of one version and no temporaries. Run at start.
Status finish_interrupted_install(const Settings& settings);

// Replaces this process with `program`, given `args` after its own name. Answers only when that failed.
AppError relaunch(const std::filesystem::path& program, const std::vector<std::string>& args);

// The update operations the page drives, shared by the background flow and the settings dialog. A
// downloaded, verified package is kept until it is installed or a newer one replaces it: a check never drops
// it, and a download of a version already held answers at once. The network and disk work runs outside the
// session's lock, so a check, a cancel or a close answers while a download runs; a second download of the
// same moment waits for the running one and shares its outcome. Construction finishes or undoes an install
// that an earlier run left cut short.
class Session {
 public:
  Session(Settings settings, ProgressFn progress);

  // {"version","body","date"} of the offered update, or null. Replaces what an earlier check offered.
  Result<std::string> check();
  Status download();
  Status install();
  Status download_and_install();
  // Ends a running download ("更新下载已取消"); nothing when none runs.
  void cancel();
  // Forgets the offered update and its package, and ends a running download.
  void close();

  const Settings& settings() const { return settings_; }

 private:
  bool holds_offered_locked() const;

  Settings settings_;
  ProgressFn progress_;
  std::mutex mutex_;
  std::condition_variable download_ended_;
  std::optional<Manifest> offered_;
  std::shared_ptr<const Package> package_;
  bool downloading_ = false;
  std::uint64_t downloads_ended_ = 0;
  std::optional<AppError> last_download_failure_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::mutex install_mutex_;  // one install at a time
};

}  // namespace tz::updater
