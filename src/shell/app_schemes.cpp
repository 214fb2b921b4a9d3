#include "shell/app_schemes.hpp"

#include <libsoup/soup.h>

#include <optional>

#include "platform/file_range.hpp"

namespace tz::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAssetPrefix = "asset://localhost/";

// The part of a URL after its origin, before any query or fragment, still percent-encoded.
std::string raw_path_after(const std::string& uri, const std::string& prefix) {
  std::string rest = uri.substr(prefix.size() - 1);  // keep the leading "/"
  auto cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  return rest;
}

// Bytes [offset, offset + length) of a file; fewer when the file shrank meanwhile.
std::optional<std::string> read_slice(const fs::path& file, std::uint64_t offset, std::uint64_t length) {
  auto reader = web::FileRangeReader::open(file, offset, length);
  if (!reader) return std::nullopt;
  std::string out(length, '\0');
  std::size_t got = 0;
  while (std::size_t n = reader->read_next(out.data() + got, out.size() - got)) got += n;
  out.resize(got);
  return out;
}

// Hands a finished answer to WebKit. WebKit reads the stream to its end, so the stream holds exactly the
// body.
void finish_scheme_request(WebKitURISchemeRequest* rq, web::Answer a) {
  std::string* owned = nullptr;
  if (a.file) {
    // Read, not mapped: a file truncated while it is served (a film being made again) must not fault.
    auto bytes = read_slice(*a.file, a.offset, a.length);
    if (!bytes) {
      GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "cannot read the file");
      webkit_uri_scheme_request_finish_error(rq, e);
      g_error_free(e);
      return;
    }
    owned = new std::string(std::move(*bytes));
  } else {
    owned = new std::string(std::move(a.body));
  }
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer d) { delete static_cast<std::string*>(d); }, owned);
  GInputStream* in = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(r, a.status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  std::string ct = a.header("Content-Type");
  // Both places: the headers replace what scripts see, and without it there Response.headers loses the type.
  if (!ct.empty()) webkit_uri_scheme_response_set_content_type(r, ct.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(rq, r);
  g_object_unref(r);
  g_object_unref(in);
  g_bytes_unref(body);
}

web::Answer plain(int status, const char* text) {
  return web::Answer{status, {{"Content-Type", "text/plain"}}, text, {}, 0, 0};
}

void on_app_request(WebKitURISchemeRequest* rq, gpointer data) {
  auto* src = static_cast<const SchemeSources*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(rq);
  if (uri.rfind(kAppPrefix, 0) != 0 && uri != kAppOrigin)
    return finish_scheme_request(rq, plain(404, "not found"));
  std::string path = uri == kAppOrigin ? "/" : raw_path_after(uri, kAppPrefix);
  finish_scheme_request(rq, web::answer_app_request(*src->files, path, src->csp));
}

void on_asset_request(WebKitURISchemeRequest* rq, gpointer data) {
  auto* src = static_cast<const SchemeSources*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(rq);
  if (uri.rfind(kAssetPrefix, 0) != 0) return finish_scheme_request(rq, plain(403, "forbidden"));
  web::AssetRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(rq);
  req.method = method ? method : "GET";
  req.path = web::asset_path_from_url_path(raw_path_after(uri, kAssetPrefix), "").value_or("");
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(rq)) {
    if (const char* r = soup_message_headers_get_one(headers, "Range")) req.range = r;
    if (const char* o = soup_message_headers_get_one(headers, "Origin")) req.origin = o;
  }
  finish_scheme_request(rq, web::answer_asset_request(*src->scope, req, kAppOrigin));
}

}  // namespace

void register_app_schemes(WebKitWebContext* context, const SchemeSources* sources) {
  webkit_web_context_register_uri_scheme(context, "app", &on_app_request, const_cast<SchemeSources*>(sources),
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", &on_asset_request,
                                         const_cast<SchemeSources*>(sources), nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  for (const char* s : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(sm, s);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, s);
  }
}

bool is_app_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(kAppPrefix);
}

}  // namespace tz::shell
