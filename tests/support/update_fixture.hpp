// What the updater's tests and benchmark need from outside: a private certificate authority and a server
// certificate for 127.0.0.1 (made with the openssl tool), minisign key pairs and signatures (made with
// Debian's minisign), tar.xz packages (made with tar), and a loopback https server that serves files from
// memory or disk and counts the requests it gets.
#pragma once

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "shared/base64.hpp"

namespace tz::testing {

namespace update_fixture {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& data, fs::perms perms = fs::perms::none) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  if (perms != fs::perms::none) fs::permissions(p, perms);
}

// Runs a tool and throws with its error output when it fails.
inline std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  process::Options o;
  o.stdout_head = 1 << 20;
  o.stderr_head = 4096;
  auto out = process::run(program, args, o);
  if (!out || !out->success())
    throw std::runtime_error(program + " failed: " + (out ? out->err_head : std::string("not started")));
  return out->out;
}

// A certificate authority and a certificate it signed for 127.0.0.1 and localhost.
struct Tls {
  fs::path ca_cert, server_cert, server_key;

  explicit Tls(const fs::path& dir) {
    ca_cert = dir / "ca.pem";
    server_cert = dir / "server.pem";
    server_key = dir / "server.key";
    const fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    run_tool("openssl",
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", ca_key.string(), "-out", ca_cert.string(), "-days", "2", "-subj", "/CN=tz test CA"});
    run_tool("openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    run_tool("openssl",
             {"x509", "-req", "-in", csr.string(), "-CA", ca_cert.string(), "-CAkey", ca_key.string(),
              "-CAcreateserial", "-out", server_cert.string(), "-days", "2", "-extfile", ext.string()});
  }
};

// A minisign key pair without a password.
struct Keys {
  fs::path pub, sec;
  std::string pubkey_b64;  // the build setting's form: base64 of the public-key file

  Keys(const fs::path& dir, const std::string& name) {
    pub = dir / (name + ".pub");
    sec = dir / (name + ".key");
    run_tool("minisign", {"-G", "-f", "-W", "-p", pub.string(), "-s", sec.string()});
    pubkey_b64 = base64::encode(read_file(pub));
  }

  // The signature file's text for `file`, with `trusted` as its trusted comment.
  std::string sign(const fs::path& file, const std::string& trusted, bool legacy = false) const {
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s",         sec.string(), "-m",   file.string(),
                                     "-x", sig.string(), "-t",         trusted};
    if (legacy) args.insert(args.begin() + 1, "-l");
    run_tool("minisign", args);
    return read_file(sig);
  }
};

// A tar.xz of the files under `root`, entries named as given (relative to root).
inline void make_package(const fs::path& root, const std::vector<std::string>& entries, const fs::path& out) {
  std::vector<std::string> args = {"-cJf", out.string(), "-C", root.string()};
  args.insert(args.end(), entries.begin(), entries.end());
  run_tool("tar", args);
}

// The names, sizes, modes and contents of every entry below `dir`, for "unchanged byte for byte".
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string what = std::to_string(st.st_mode);
    if (e.is_regular_file()) what += ":" + read_file(e.path());
    out[fs::relative(e.path(), dir).string()] = what;
  }
  return out;
}

// A loopback https server. Paths map to bodies held in memory, to files streamed from disk, or to redirects.
class Server {
 public:
  explicit Server(const Tls& tls) : svr_(tls.server_cert.c_str(), tls.server_key.c_str()) {
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    // The socket listens from the bind on: connections made before the loop runs wait in its backlog.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~Server() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    paced_.notify_all();
    // A stop before the loop has started would be lost.
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
  }
  void put_file(const std::string& path, const fs::path& file) {
    std::lock_guard lock(mutex_);
    files_[path] = file;
  }
  // The file under `path` goes out `piece` bytes at a time, each after `delay` (a slow server).
  void trickle(const std::string& path, std::size_t piece, std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    pacing_[path] = {piece, delay};
  }
  void redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = to;
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    ++hits_[req.path];
    if (auto r = redirects_.find(req.path); r != redirects_.end()) {
      res.set_redirect(r->second);
      return;
    }
    if (auto b = bodies_.find(req.path); b != bodies_.end()) {
      res.set_content(b->second, "application/octet-stream");
      return;
    }
    if (auto f = files_.find(req.path); f != files_.end()) {
      auto in = std::make_shared<std::ifstream>(f->second, std::ios::binary);
      const auto size = static_cast<std::size_t>(fs::file_size(f->second));
      std::pair<std::size_t, std::chrono::milliseconds> pace{256 * 1024, std::chrono::milliseconds(0)};
      if (auto p = pacing_.find(req.path); p != pacing_.end()) pace = p->second;
      res.set_content_provider(
          size, "application/octet-stream",
          [this, in, pace](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (pace.second.count() > 0) {
              std::unique_lock lock(mutex_);
              if (paced_.wait_for(lock, pace.second, [this] { return stopping_; })) return false;
            }
            std::vector<char> buf(std::min(length, pace.first));
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
            return sink.write(buf.data(), static_cast<std::size_t>(in->gcount()));
          });
      return;
    }
    res.status = 404;
  }

  httplib::SSLServer svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, fs::path> files_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::pair<std::size_t, std::chrono::milliseconds>> pacing_;
  std::condition_variable paced_;
  bool stopping_ = false;
};

// A manifest's text.
inline std::string manifest(const std::string& version, const std::string& notes, const std::string& url,
                            const std::string& signature) {
  auto esc = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  };
  return "{\"version\":" + esc(version) + ",\"notes\":" + esc(notes) +
         ",\"pub_date\":\"2026-12-01T00:00:00Z\"" + ",\"url\":" + esc(url) +
         ",\"signature\":" + esc(signature) + "}";
}

}  // namespace update_fixture

}  // namespace tz::testing
