/*
 * Turns requests for embedded interface pages and for files of the data folder into Answer values,
 * keeping no state between calls. An asset request passes the method check, then AssetScope, which
 * resolves the path to a canonical file, then the range parser; the result names that file with an
 * offset and a length instead of carrying its bytes. Interface pages are looked up in the embedded
 * table and decompressed into the body. The scope check comes before the file's size or type is
 * looked at, and the later steps use the canonical path it returned, not the path of the request.
 */
#include "platform/web_serving.hpp"
#include "shared/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/crypto.hpp"
#include "shared/mime_types.hpp"

namespace tz::web {

namespace fs = std::filesystem;

namespace {

// Strips spaces and tabs only, and returns a view into the caller's text, which has to outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops before the end and gives nothing, and so does a
  // number too big for 64 bits. parse_range() then ignores the header instead of working with a
  // cut-off value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

Answer plain(int status, std::string text) {
  Answer a;
  a.status = status;
  // The size is taken here, before the text is moved into the body.
  a.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Content-Length", std::to_string(text.size())}};
  a.body = std::move(text);
  return a;
}

// Is `p` strictly below `dir` (both normalised, absolute)?
bool is_below(const fs::path& p, const fs::path& dir) {
  // Compares whole path components, so /data/imported_media2 does not count as below
  // /data/imported_media although the text begins the same.
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty()) continue;  // trailing separator of the folder
    if (pi == p.end() || *pi != *di) return false;
  }
  // Something of `p` must be left over: a folder is not below itself.
  return pi != p.end();
}

}  // namespace

std::string Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, name)) return v;
  }
  return {};
}

Answer answer_app_request(const embedded::Table& table, std::string_view url_path, std::string_view csp) {
  const embedded::File* f = embedded::resolve(table, url_path);
  if (!f) return plain(404, "not found");
  auto bytes = embedded::decompress(*f);
  if (!bytes) return plain(500, "corrupt embedded file");
  Answer a;
  a.headers = {{"Content-Type", std::string(f->mime)},
               {"Content-Length", std::to_string(bytes->size())},
               {"ETag", std::string(f->etag)},
               {"Cache-Control", "no-cache"},
               {"X-Content-Type-Options", "nosniff"}};
  if (!csp.empty()) a.headers.emplace_back("Content-Security-Policy", std::string(csp));
  a.body = std::move(*bytes);
  return a;
}

std::string app_csp(std::string_view script_hashes, std::string_view media_origin) {
  // Each optional part brings its own leading space, so an empty argument adds nothing to the
  // directives that use it.
  std::string hashes = script_hashes.empty() ? std::string() : " " + std::string(script_hashes);
  std::string media = media_origin.empty() ? std::string() : " " + std::string(media_origin);
  return "default-src 'self'; script-src 'self'" + hashes +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset:" + media +
         "; media-src 'self' blob: asset:" + media + "; connect-src 'self' asset:" + media +
         "; font-src 'self' data:; worker-src 'self' blob:; object-src 'none'; frame-src 'none'; "
         "base-uri 'self'; form-action 'none'";
}

RangeParse parse_range(std::string_view header, std::uint64_t total) {
  RangeParse none;
  header = trim(header);
  if (header.size() < 6 || !ascii::iequals(header.substr(0, 6), "bytes=")) return none;
  std::string_view spec = header.substr(6);
  // Whatever follows the first comma is dropped: "bytes=0-9,20-29" is read as "0-9".
  spec = trim(spec.substr(0, spec.find(',')));
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return none;
  std::string_view first = trim(spec.substr(0, dash)), last = trim(spec.substr(dash + 1));
  if (first.empty()) {
    // Suffix form: the last N bytes.
    auto n = parse_u64(last);
    if (!n) return none;
    if (*n == 0 || total == 0) return {RangeKind::Unsatisfiable, {}};
    // A suffix longer than the resource means all of it: "bytes=-500" of 200 bytes gives 0-199.
    std::uint64_t len = std::min(*n, total);
    return {RangeKind::Satisfiable, {total - len, total - 1}};
  }
  auto start = parse_u64(first);
  if (!start) return none;
  // An open end runs to the last byte. With a total of 0 the subtraction would wrap round, so the
  // end stays 0 and the start check below turns the range down.
  std::uint64_t end = total == 0 ? 0 : total - 1;
  if (!last.empty()) {
    auto e = parse_u64(last);
    if (!e || *e < *start) return none;  // syntactically invalid: ignored
    // An end past the resource is cut back: "bytes=100-999" of 500 bytes gives 100-499.
    end = std::min(*e, end);
  }
  // A start at or past the end cannot be served; checked here because it is easy to miss.
  if (*start >= total) return {RangeKind::Unsatisfiable, {}};
  return {RangeKind::Satisfiable, {*start, end}};
}

AssetScope::AssetScope(fs::path data_dir, std::vector<std::string> folders)
    : data_dir_(std::move(data_dir)), folders_(std::move(folders)) {}

AssetScope AssetScope::standard(fs::path data_dir) {
  std::vector<std::string> folders;
  for (const char* f :
       {"storyboard_videos", "storyboard_audios", "storyboard_films", "character_refs", "imported_media"}) {
    folders.emplace_back(f);
    folders.push_back(std::string("dev-") + f);
  }
  return AssetScope(std::move(data_dir), std::move(folders));
}

AssetScope::Check AssetScope::check(std::string_view absolute_path) const {
  Check refused;
  fs::path p(absolute_path);
  // System calls stop at a NUL, so a path holding one could name another file than the one
  // compared here.
  if (!p.is_absolute() || absolute_path.find('\0') != std::string_view::npos) return refused;
  // Done before normalising, which would fold the ".." segments away and hide them.
  for (const auto& part : p) {
    if (part == "..") return refused;
  }
  p = p.lexically_normal();
  for (const auto& folder : folders_) {
    fs::path dir = (data_dir_ / folder).lexically_normal();
    if (!is_below(p, dir)) continue;
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    // Missing is answered only for a path that lies in one of the folders by its text; a path
    // outside them is refused whether or not it exists.
    if (ec) return {Verdict::Missing, {}};
    // The folder is resolved as well, because the data folder may itself be reached through a
    // symlink and would then never match the resolved file.
    fs::path real_dir = fs::canonical(dir, ec);
    // A symlink may not lead outside its folder (for example to app.db or master.key).
    if (ec || !is_below(real, real_dir)) return refused;
    if (!fs::is_regular_file(real, ec)) return {Verdict::Missing, {}};
    return {Verdict::Allowed, real};
  }
  return refused;
}

std::optional<std::string> asset_path_from_url_path(std::string_view url_path, std::string_view token) {
  if (!url_path.empty() && url_path.front() == '/') url_path.remove_prefix(1);
  if (!token.empty()) {
    // The token ends at the first literal slash, before any decoding: with the token "abc",
    // "/abc/%2Fdata%2Fa.mp4" leaves "%2Fdata%2Fa.mp4" to decode.
    auto slash = url_path.find('/');
    if (slash == std::string_view::npos || !crypto::constant_time_equal(url_path.substr(0, slash), token)) {
      return std::nullopt;
    }
    url_path.remove_prefix(slash + 1);
  }
  return embedded::percent_decode(url_path);
}

std::string_view asset_mime(const fs::path& file) {
  // Only kinds a page may show from the data folder; anything that could run as a page or script is plain
  // bytes.
  const std::string_view type = mime::for_path(file.native());
  for (std::string_view kind : {"video/", "audio/", "image/"}) {
    if (type.starts_with(kind)) return type;
  }
  if (type == "application/json" || type == "text/plain") return type;
  return "application/octet-stream";
}

Answer answer_asset_request(const AssetScope& scope, const AssetRequest& req, std::string_view page_origin) {
  auto with_cors = [&](Answer a) {
    if (req.origin && *req.origin == page_origin) {
      a.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
      a.headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    }
    // Sent even when the origin does not match, so a cache does not reuse an answer made for one
    // origin for another.
    a.headers.emplace_back("Vary", "Origin");
    return a;
  };
  // A preflight is answered before the path is looked at, so it tells nothing about which files
  // exist.
  if (req.method == "OPTIONS") {
    Answer a;
    a.status = 204;
    a.headers = {{"Access-Control-Allow-Methods", "GET, HEAD"}, {"Access-Control-Allow-Headers", "Range"}};
    return with_cors(std::move(a));
  }
  if (req.method != "GET" && req.method != "HEAD") return with_cors(plain(405, "method not allowed"));

  auto check = scope.check(req.path);
  if (check.verdict == AssetScope::Verdict::Refused) return with_cors(plain(403, "forbidden"));
  if (check.verdict == AssetScope::Verdict::Missing) return with_cors(plain(404, "not found"));
  std::error_code ec;
  std::uint64_t total = fs::file_size(check.file, ec);
  if (ec) return with_cors(plain(404, "not found"));

  Answer a;
  a.headers = {{"Content-Type", std::string(asset_mime(check.file))},
               {"Accept-Ranges", "bytes"},
               {"Cache-Control", "no-cache"}};
  RangeParse range = req.range ? parse_range(*req.range, total) : RangeParse{};
  if (range.kind == RangeKind::Unsatisfiable) {
    Answer u = plain(416, "range not satisfiable");
    u.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
    u.headers.emplace_back("Accept-Ranges", "bytes");
    return with_cors(std::move(u));
  }
  a.file = check.file;
  if (range.kind == RangeKind::Satisfiable) {
    a.status = 206;
    a.offset = range.range.start;
    // Both ends are inclusive, hence the 1: 100-499 is 400 bytes.
    a.length = range.range.end - range.range.start + 1;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.start) + "-" +
                                                std::to_string(range.range.end) + "/" +
                                                std::to_string(total));
  } else {
    a.length = total;
  }
  a.headers.emplace_back("Content-Length", std::to_string(a.length));
  // Dropped last, so the headers still describe the file while body_size() becomes 0.
  if (req.method == "HEAD") a.file.reset();
  return with_cors(std::move(a));
}

}  // namespace tz::web
