// What the window's page may load, decided without any web engine: the answers of the app scheme (embedded
// interface files) and of asset URLs (files of the data folder inside the asset scope, with byte ranges).
// The window shell turns these answers into web-engine responses; tests feed requests in directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/embedded_files.hpp"

namespace tz::web {

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is the bytes [offset, offset + length) of this file instead of `body`, so big media is
  // never copied into memory here.
  std::optional<std::filesystem::path> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  // The first header of that name (case-insensitive); empty when absent.
  std::string header(std::string_view name) const;
  std::uint64_t body_size() const { return file ? length : body.size(); }
};

// Answers a request of the app scheme from the embedded table. `csp` is sent as Content-Security-Policy when
// not empty.
Answer answer_app_request(const embedded::Table& table, std::string_view url_path, std::string_view csp);

// The content security policy of the interface's pages: scripts only from the page's own origin and the
// entry page's inline scripts by hash (`script_hashes`, space-separated), media and fetches from the page's
// origin, the asset scheme and `media_origin` (the loopback media server; empty when media come from the
// page's own origin), no plug-ins, frames or form posts.
std::string app_csp(std::string_view script_hashes, std::string_view media_origin);

// A byte range, both ends inclusive.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
enum class RangeKind { None, Satisfiable, Unsatisfiable };
struct RangeParse {
  RangeKind kind = RangeKind::None;
  ByteRange range;
};
// Reads a Range header against a resource of `total` bytes. A header that is not a well-formed "bytes=" range
// is ignored (None: answer the whole resource). Of several ranges the first is served.
RangeParse parse_range(std::string_view header, std::uint64_t total);

// The folders of the data folder whose files the page may load by URL, at any depth.
class AssetScope {
 public:
  AssetScope(std::filesystem::path data_dir, std::vector<std::string> folders);
  // storyboard_videos, storyboard_audios, storyboard_films, character_refs, imported_media, each also with
  // "dev-".
  static AssetScope standard(std::filesystem::path data_dir);

  enum class Verdict { Allowed, Refused, Missing };
  struct Check {
    Verdict verdict = Verdict::Refused;
    std::filesystem::path file;  // the canonical file when allowed
  };
  // Checks an absolute path: lexically below one of the folders (no ".." segment), and its canonical form
  // (all symlinks resolved) still below that folder's canonical form and a regular file.
  Check check(std::string_view absolute_path) const;

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  std::filesystem::path data_dir_;
  std::vector<std::string> folders_;
};

struct AssetRequest {
  std::string method = "GET";
  std::string path;  // decoded absolute path
  std::optional<std::string> range;
  std::optional<std::string> origin;
};

// Answers an asset request: 200 with the whole file, 206 with a range, 416 for a range past the end, 403 out
// of scope, 404 missing, 405 for methods other than GET/HEAD/OPTIONS. `page_origin` is the only origin
// allowed to read the answers from script (CORS).
Answer answer_asset_request(const AssetScope& scope, const AssetRequest& req, std::string_view page_origin);

// Extracts the file path from an asset URL path: "/<encoded absolute path>" for the asset scheme, or
// "/<token>/<encoded absolute path>" for the loopback server when `token` is not empty. Nothing when the
// token does not match.
std::optional<std::string> asset_path_from_url_path(std::string_view url_path, std::string_view token);

// MIME type of a media or picture file by its extension.
std::string_view asset_mime(const std::filesystem::path& file);

}  // namespace tz::web
