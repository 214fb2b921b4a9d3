// The loopback HTTP server as clients meet it on the wire: pipelined requests on one connection, many callers
// at once, bodies left unread, and media ranges answered exactly once.
#include "platform/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tz;

namespace {

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A client that stops hearing from the server fails the test instead of hanging it.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

struct Answer {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Reads answers off one connection, keeping what arrives early for the next one.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}

  // The next answer, or nothing when the connection closed (or went silent) before a whole one arrived.
  // `head_only`: the answer to a HEAD request carries no body whatever its Content-Length says.
  std::optional<Answer> next(bool head_only = false) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Answer a;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    a.status = std::stoi(status_line.substr(9, 3));
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      a.headers.emplace(name, value);
      pos = next + 2;
    }
    if (head_only) return a;
    if (a.header("transfer-encoding") == "chunked") {
      for (;;) {
        std::size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos) {
          if (!fill()) return std::nullopt;
        }
        const std::size_t size = std::stoul(buf_.substr(0, le), nullptr, 16);
        while (buf_.size() < le + 2 + size + 2) {
          if (!fill()) return std::nullopt;
        }
        a.body += buf_.substr(le + 2, size);
        buf_.erase(0, le + 2 + size + 2);
        if (size == 0) break;
      }
      return a;
    }
    const std::size_t length = a.count("content-length") ? std::stoul(a.header("content-length")) : 0;
    while (buf_.size() < length) {
      if (!fill()) return std::nullopt;
    }
    a.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return a;
  }

  // True when the server closed the connection (after everything it sent has been read).
  bool closed() {
    if (!buf_.empty()) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool fill() {
    char chunk[8192];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  std::string buf_;
};

std::string get_request(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.get("/echo/(\\w+)", [](const http::ServerRequest& req, http::ServerResponse& res) {
      res.set_body("echo " + req.match(1), "text/plain");
    });
    server.post("/size", [](const http::ServerRequest& req, http::ServerResponse& res) {
      res.set_body(std::to_string(req.body().size()), "text/plain");
    });
    server.get("/big", [](const http::ServerRequest&, http::ServerResponse& res) {
      res.set_body(big_json(), "application/json");
    });
    server.post_with_body_reader("/refuse", [](const http::ServerRequest&, http::ServerResponse& res) {
      res.set_status(415);
      res.set_body("refused unread", "text/plain");
    });
    server.post_with_body_reader("/count", [](const http::ServerRequest& req, http::ServerResponse& res) {
      std::size_t n = 0;
      req.read_body([&](const char*, std::size_t size) {
        n += size;
        return true;
      });
      res.set_body(std::to_string(n), "text/plain");
    });
  }
  void TearDown() override { server.stop(); }

  // A large reply of a compressible type, as a long work's chapter list is.
  static std::string big_json() {
    std::string text = "[";
    for (int i = 0; i < 20000; ++i) text += "\"雪夜里，他推开门，风卷着雪扑进屋来。\",";
    text += "0]";
    return text;
  }

  int start() {
    auto port = server.bind("127.0.0.1", 0);
    EXPECT_TRUE(port) << port.error();
    server.serve_in_background();
    return port.value_or(-1);
  }

  http::Server server;
};

TEST_F(ServerTest, AnswersEveryPipelinedRequestInOrder) {
  const int port = start();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  // Three requests in one write, the second with a body: all reach the server in one read.
  const std::string body = "0123456789";
  ASSERT_TRUE(send_all(fd, get_request("/echo/one") +
                               "POST /size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n" + body +
                               get_request("/echo/three")));
  Reader reader(fd);
  auto first = reader.next();
  auto second = reader.next();
  auto third = reader.next();
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->body, "echo one");
  EXPECT_EQ(second->body, "10");
  EXPECT_EQ(third->body, "echo three");
  // The connection stays open for more.
  ASSERT_TRUE(send_all(fd, get_request("/echo/four")));
  auto fourth = reader.next();
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->body, "echo four");
  ::close(fd);
}

TEST_F(ServerTest, AnswersAreSentUncompressedWhateverTheClientAccepts) {
  const int port = start();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  Reader reader(fd);
  for (const char* accepted : {"gzip, deflate, br", "br", "gzip"}) {
    ASSERT_TRUE(send_all(fd, get_request("/big", std::string("Accept-Encoding: ") + accepted + "\r\n")));
    auto a = reader.next();
    ASSERT_TRUE(a) << accepted;
    EXPECT_EQ(a->count("content-encoding"), 0u) << accepted;
    EXPECT_EQ(a->body, big_json()) << accepted;
  }
  ::close(fd);
}

TEST_F(ServerTest, ManyRequestsOnOneConnection) {
  const int port = start();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  Reader reader(fd);
  // More than cpp-httplib's own limit of five requests per connection.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(send_all(fd, get_request("/echo/r" + std::to_string(i))));
    auto a = reader.next();
    ASSERT_TRUE(a) << "request " << i;
    EXPECT_EQ(a->body, "echo r" + std::to_string(i));
    EXPECT_EQ(a->count("connection"), 0u) << "request " << i;
  }
  ::close(fd);
}

TEST_F(ServerTest, TwoHundredSimultaneousCallersAreAllAnswered) {
  const int port = start();
  constexpr int kCallers = 200;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      int fd = connect_to(port);
      if (fd < 0) return;
      if (send_all(fd, get_request("/echo/c" + std::to_string(i), "Connection: close\r\n"))) {
        Reader reader(fd);
        auto a = reader.next();
        if (a && a->status == 200 && a->body == "echo c" + std::to_string(i)) ++answered;
      }
      ::close(fd);
    });
  }
  go.store(true);
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), kCallers);
}

// Connections wait in the listen queue until the server takes them; a short queue drops the ones beyond
// it, and their callers only get in after the system resends their connection request a second later.
TEST_F(ServerTest, AListenQueueOf128HoldsABurstOfCallers) {
  auto port = server.bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  // Not serving: nothing is accepted, so every connection must fit in the queue.
  constexpr int kBurst = 100;
  std::vector<int> fds;
  for (int i = 0; i < kBurst; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  // On loopback the handshake completes at once; the deadline only bounds a failing run.
  std::vector<pollfd> waiting;
  for (int fd : fds) waiting.push_back({fd, POLLOUT, 0});
  int connected = 0, settled = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (settled < kBurst && std::chrono::steady_clock::now() < deadline) {
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (auto& p : waiting) {
      if (p.fd < 0 || p.revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0 && (p.revents & POLLOUT)) ++connected;
      ++settled;
      p.fd = -1;
    }
  }
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(connected, kBurst);
}

TEST_F(ServerTest, AnUnreadBodyEndsTheConnectionAfterTheAnswer) {
  const int port = start();
  struct Case {
    const char* what;
    std::string request;
    int status;
    std::string body;
  };
  const std::string trailing = get_request("/echo/after");
  const Case cases[] = {
      // The handler answered without reading: its body would be parsed as the next request.
      {"refused POST", "POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\nGET /echo/evil HTTP/1",
       415, "refused unread"},
      // The server does not read bodies of GET requests.
      {"GET with a body",
       "GET /echo/get HTTP/1.1\r\nHost: x\r\nContent-Length: 20\r\n\r\nGET /echo/evil HTTP/1", 200,
       "echo get"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.request + trailing));
    Reader reader(fd);
    auto a = reader.next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status);
    EXPECT_EQ(a->body, c.body);
    EXPECT_EQ(a->header("connection"), "close");
    // Nothing more: neither the body taken for a request nor the request after it.
    EXPECT_TRUE(reader.closed());
    ::close(fd);
  }
  // A handler that reads the body keeps the connection.
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /count HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcde" + trailing));
  Reader reader(fd);
  auto counted = reader.next();
  auto after = reader.next();
  ASSERT_TRUE(counted && after);
  EXPECT_EQ(counted->body, "5");
  EXPECT_EQ(after->body, "echo after");
  ::close(fd);
}

TEST_F(ServerTest, AFilterAnswersBeforeRoutingAndUnknownRoutesGet404) {
  server.set_pre_routing([](const http::ServerRequest& req, http::ServerResponse& res) {
    if (req.header("X-Deny").empty()) return false;
    res.set_status(403);
    res.set_body("denied", "text/plain");
    return true;
  });
  const int port = start();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(
      fd, get_request("/nowhere") + get_request("/echo/x", "X-Deny: 1\r\n") + get_request("/echo/y")));
  Reader reader(fd);
  auto missing = reader.next();
  auto denied = reader.next();
  auto passed = reader.next();
  ASSERT_TRUE(missing && denied && passed);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(denied->status, 403);
  EXPECT_EQ(denied->body, "denied");
  EXPECT_EQ(passed->body, "echo y");
  ::close(fd);
}

// ---- media ranges through send_answer, as `tz-dev serve` answers them ----

struct RangeCase {
  const char* name;
  const char* range;  // nullptr: no Range header
  int status;
  const char* content_range;  // nullptr: none expected
  std::size_t first, length;  // the bytes of the file expected in the body
};
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << c.name;
}

class RangeAnswers : public ::testing::TestWithParam<RangeCase> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tz-http-range-" + std::to_string(::getpid()));
    fs::create_directories(dir / "storyboard_videos");
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    std::ofstream(dir / "storyboard_videos" / "clip.mp4", std::ios::binary) << bytes;
    scope = std::make_unique<web::AssetScope>(web::AssetScope::standard(dir));
    server.get("/asset/(.+)", [this](const http::ServerRequest& req, http::ServerResponse& res) {
      web::AssetRequest ar;
      ar.method = req.method();
      ar.path = "/" + req.match(1);
      if (req.has_header("Range")) ar.range = req.header("Range");
      res.send_answer(web::answer_asset_request(*scope, ar, ""));
    });
    port = server.bind("127.0.0.1", 0).value_or(-1);
    server.serve_in_background();
  }
  void TearDown() override {
    server.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  fs::path dir;
  std::string bytes;
  std::unique_ptr<web::AssetScope> scope;
  http::Server server;
  int port = -1;
};

TEST_P(RangeAnswers, OneContentRangeAndExactlyTheBytesAsked) {
  const RangeCase& c = GetParam();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string path = "/asset" + (dir / "storyboard_videos" / "clip.mp4").string();
  const std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : std::string();
  // Twice on one connection, GET then HEAD: the second must not be thrown off by the first.
  ASSERT_TRUE(
      send_all(fd, get_request(path, extra) + "HEAD " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n"));
  Reader reader(fd);
  auto get = reader.next();
  auto head = reader.next(/*head_only=*/true);
  ASSERT_TRUE(get && head);
  for (const Answer* a : {&*get, &*head}) {
    EXPECT_EQ(a->status, c.status);
    if (c.content_range) {
      EXPECT_EQ(a->count("content-range"), 1u);
      EXPECT_EQ(a->header("content-range"), c.content_range);
    } else {
      EXPECT_EQ(a->count("content-range"), 0u);
    }
  }
  if (c.status == 416) {
    EXPECT_EQ(get->body, "range not satisfiable");
  } else {
    EXPECT_EQ(get->body, bytes.substr(c.first, c.length));
    EXPECT_EQ(head->header("content-length"), std::to_string(c.length));
  }
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Media, RangeAnswers,
    ::testing::Values(RangeCase{"NoRange", nullptr, 200, nullptr, 0, 100},
                      RangeCase{"TenBytes", "bytes=10-19", 206, "bytes 10-19/100", 10, 10},
                      RangeCase{"FirstByte", "bytes=0-0", 206, "bytes 0-0/100", 0, 1},
                      RangeCase{"OpenEnded", "bytes=90-", 206, "bytes 90-99/100", 90, 10},
                      RangeCase{"Suffix", "bytes=-15", 206, "bytes 85-99/100", 85, 15},
                      RangeCase{"SuffixLongerThanTheFile", "bytes=-500", 206, "bytes 0-99/100", 0, 100},
                      RangeCase{"EndPastTheFile", "bytes=95-400", 206, "bytes 95-99/100", 95, 5},
                      RangeCase{"FirstOfTwoRanges", "bytes=10-19,30-39", 206, "bytes 10-19/100", 10, 10},
                      RangeCase{"StartPastTheEnd", "bytes=100-", 416, "bytes */100", 0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
