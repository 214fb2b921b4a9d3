// The one call from the bridge to the desktop program: find the endpoint file, POST {args, source, tool} with
// the bearer token, and turn the reply into a tool result.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly_zoriv_mcp {

// Reads one environment variable; nullopt when unset. Injected so tests need not touch the process
// environment.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
EnvLookup process_env();

struct ToolResult {
  std::string text;
  bool is_error = false;
  nlohmann::ordered_json to_json() const;
};

// Where the endpoint file is, or the failure text when no location can be worked out.
struct EndpointLocation {
  std::string path;
  std::string error;
};
EndpointLocation locate_endpoint_file(const EnvLookup& env);

// The token from TESSALYCOMIC_TOKEN when that variable is usable.
std::optional<std::string> token_from_env(const EnvLookup& env);

// Another descriptor to look after while a call waits for the desktop program's answer: the first time `fd`
// turns readable (or reports its end or an error), `ready` runs on the waiting thread, and the wait goes on.
struct WaitAlso {
  int fd = -1;
  std::function<void()> ready;
};

// A pool of libcurl handles, each in a multi handle of its own that keeps its connections: each call borrows
// one, so connections to the desktop program are kept and reused.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  struct Response {
    bool sent = false;  // false: the request could not be sent or its answer not received
    std::string body;   // the answer's body when sent
    std::string error;  // one-line description when not sent
    // The desktop program printed a successful reply's "data" as the tool result text (kDataFormHeader).
    bool printed_data = false;
  };
  // POSTs a JSON body with a bearer token. Never follows redirects and never goes through a proxy. While it
  // waits for the answer it also watches `also`, when given.
  Response post_json(const std::string& url, const std::string& token, const std::string& body,
                     const WaitAlso* also = nullptr);

  // The endpoint file as last read and found usable: its URL (a loopback URL that parses) and its token. It
  // is known by the file's path and what stat says of it, so a file written anew (a restarted desktop
  // program) is read again; a call that could not reach the URL forgets it.
  struct Endpoint {
    std::string path;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0, changed_ns = 0;
    std::string url;
    std::optional<std::string> token;
    bool usable = false;  // remembered: its URL was checked and reached
  };
  std::optional<Endpoint> remembered_endpoint();
  void remember_endpoint(std::optional<Endpoint> endpoint);

 private:
  struct Slot;
  std::unique_ptr<Slot> acquire();
  void release(std::unique_ptr<Slot> slot);

  std::mutex lock_;
  std::vector<std::unique_ptr<Slot>> idle_;
  std::optional<Endpoint> endpoint_;
};

// Asked of the desktop program on every call, and answered by it when it did so: a successful reply's "data"
// comes printed as the tool result text shows it (two-space indentation, keys in ascending byte order), so
// the bridge hands that text on as it is instead of reading the reply into a tree and printing it again.
inline constexpr const char* kDataFormHeader = "X-Tessaly-Data-Form";
inline constexpr const char* kPrintedData = "printed";

// The printed "data" of a reply whose envelope is {"data": <printed>, "ok": true} exactly as the desktop
// program writes it in that form; nothing for any other body.
std::optional<std::string_view> printed_data_of(std::string_view body);

// True for URLs whose host is a loopback address (127.0.0.0/8, ::1 or localhost).
bool is_loopback_url(const std::string& url);

// What a tool call answers for the desktop program's reply to it: the printed data, the data printed, the
// reply's failure, or why it could not be read.
ToolResult tool_result_of(HttpClient::Response response);

ToolResult call_app_rpc(HttpClient& http, const std::string& source, const EnvLookup& env,
                        std::string_view tool, const nlohmann::json& args, const WaitAlso* also = nullptr);

}  // namespace tessaly_zoriv_mcp
