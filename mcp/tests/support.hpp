// Test helpers: a loopback stand-in for the desktop program's RPC endpoint, temporary folders, and running
// the built bridge as a child process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http_server.hpp"
#include "rpc.hpp"

namespace tessaly_zoriv_mcp::testing {

struct SeenRequest {
  std::string path;
  std::string authorization;
  std::string content_type;
  std::string body;
};

// Plays the desktop program's "/mcp-rpc" endpoint on 127.0.0.1 at a free port.
class FakeDesktop {
 public:
  using Handler = std::function<void(const tz::http::ServerRequest&, tz::http::ServerResponse&)>;

  FakeDesktop() {
    reply_ok(nlohmann::json::object());
    server_.post(".*", [this](const tz::http::ServerRequest& req, tz::http::ServerResponse& res) {
      Handler handler;
      {
        std::lock_guard guard(lock_);
        seen_.push_back({req.path(), req.header("Authorization"), req.header("Content-Type"), req.body()});
        handler = handler_;
      }
      handler(req, res);
    });
    port_ = server_.bind("127.0.0.1", 0).value();
    server_.serve_in_background();
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeDesktop() { server_.stop(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp-rpc"; }

  void on_post(Handler handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }
  void reply(int status, std::string body, std::string content_type = "application/json") {
    on_post([=](const tz::http::ServerRequest&, tz::http::ServerResponse& res) {
      res.set_status(status);
      res.set_body(body, content_type);
    });
  }
  void reply_ok(const nlohmann::json& data) {
    reply(200, nlohmann::json{{"ok", true}, {"data", data}}.dump());
  }

  std::vector<SeenRequest> seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }

 private:
  tz::http::Server server_;
  int port_ = 0;
  std::mutex lock_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

// A fresh folder under the system's temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tz-mcp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string write(const std::string& relative, const std::string& content) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

inline EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

inline std::string endpoint_file(const std::string& url, const std::string& token) {
  return nlohmann::json{{"token", token}, {"url", url}}.dump();
}

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < out.size()) {
      const auto end = out.find('\n', start);
      if (end == std::string::npos) {
        lines.push_back(out.substr(start));
        break;
      }
      lines.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
};

// Runs the bridge with the given environment (nothing else inherited) and standard input, then waits for it.
ProcessResult run_bridge(const std::vector<std::string>& env, const std::string& input);
// The same, its standard input written by `feed` through the function it is handed, piece by piece as it
// likes; standard input is closed when `feed` returns.
using Feed = std::function<void(const std::string& text)>;
ProcessResult run_bridge(const std::vector<std::string>& env, const std::function<void(const Feed&)>& feed);

}  // namespace tessaly_zoriv_mcp::testing
