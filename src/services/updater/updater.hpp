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
// once the package verifies.
Result<std::unique_ptr<Package>> download(const Settings& settings, const Manifest& manifest,
                                          const ProgressFn& progress);

// Verifies the package again, then puts each file in place: written to a temporary file in its folder
// (mode 755, flushed to disk) and renamed over its old name. A failure removes the temporaries and leaves
// every old file as it was.
Status install(const Settings& settings, const Package& package);

// Replaces this process with `program`, given `args` after its own name. Answers only when that failed.
AppError relaunch(const std::filesystem::path& program, const std::vector<std::string>& args);

// The update operations the page drives: the offered update and its downloaded package are held between
// calls. One operation runs at a time.
class Session {
 public:
  Session(Settings settings, ProgressFn progress);

  // {"version","body","date"} of the offered update, or null. Replaces what an earlier check held.
  Result<std::string> check();
  Status download();
  Status install();
  Status download_and_install();
  // Forgets the held update and its package.
  void close();

  const Settings& settings() const { return settings_; }

 private:
  Status download_locked();
  Status install_locked();

  Settings settings_;
  ProgressFn progress_;
  std::mutex mutex_;
  std::optional<Manifest> offered_;
  std::unique_ptr<Package> package_;
};

}  // namespace tz::updater
