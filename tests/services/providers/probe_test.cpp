// The connectivity probe and the general HTTP client helpers, against the fake provider and a TLS server
// with a self-signed certificate.
#include "services/providers/probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_provider.hpp"
#include "support/loopback_client.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

// Each probe within 20 s in all.
http::Client probe_client() {
  return testing::loopback_client(std::nullopt, std::chrono::seconds(20));
}

using fake::FakeProvider;
using fake::Reply;

TEST(Probe, VolcanoSpeechEndpointsAreJudgedByTheirPath) {
  EXPECT_TRUE(probe_provider_endpoint("https://openspeech.bytedance.com/api/v1/tts/", "k", probe_client()));
  EXPECT_TRUE(probe_provider_endpoint("HTTPS://OPENSPEECH.BYTEDANCE.COM/API/V1/TTS", "k", probe_client()));
  auto wrong = probe_provider_endpoint("https://openspeech.bytedance.com/api/v1", "k", probe_client());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "火山语音配音端点应为 https://openspeech.bytedance.com/api/v1/tts");
  EXPECT_EQ(to_command_error(wrong.error()).code, "INTERNAL");
}

TEST(Probe, GetsModelsWithTheTrimmedKey) {
  FakeProvider server;
  server.push("/v1/models", Reply::json(200, R"({"data":[]})"));
  server.push("/v1/models", Reply::text(204, ""));
  ASSERT_TRUE(probe_provider_endpoint(server.url("/v1/"), "  sk-1 \t", probe_client()));
  ASSERT_TRUE(probe_provider_endpoint(server.url("/v1"), "sk-1", probe_client()));
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.path, "/v1/models");
  EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer sk-1");
}

TEST(Probe, RefusalQuotesTheBodyCut) {
  FakeProvider server;
  server.push("/models", Reply::text(401, std::string(300, 'x')));
  auto r = probe_provider_endpoint(server.base_url(), "k", probe_client());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "连接测试 HTTP 401: " + std::string(200, 'x') + "…");
}

TEST(Probe, ClosedPortIsAConnectionFailure) {
  int port = 0;
  {
    FakeProvider gone;
    port = gone.port();
  }
  auto r = probe_provider_endpoint("http://127.0.0.1:" + std::to_string(port), "k", probe_client());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("连接失败: 连接失败(端点不可达/DNS/TLS): "))
      << r.error().display();
}

// ---- TLS verification ----

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool can_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// `openssl s_server` with a fresh self-signed certificate for 127.0.0.1.
class SelfSignedServer {
 public:
  SelfSignedServer() {
    const auto cert = (dir_.path() / "cert.pem").string();
    const auto key = (dir_.path() / "key.pem").string();
    const std::string gen =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(gen.c_str()) != 0) return;
    port_ = free_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const std::string accept = std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
               cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && !can_connect(port_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~SelfSignedServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return pid_ > 0 && can_connect(port_); }
  int port() const { return port_; }

 private:
  testing::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(Probe, SelfSignedTlsServerFailsVerification) {
  SelfSignedServer tls;
  ASSERT_TRUE(tls.ready()) << "openssl s_server did not start";
  auto r = probe_provider_endpoint("https://127.0.0.1:" + std::to_string(tls.port()), "k", probe_client());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("连接失败: 连接失败(端点不可达/DNS/TLS): "))
      << r.error().display();
  // The certificate was refused, not the connection.
  EXPECT_NE(r.error().display().find("SSL certificate problem"), std::string::npos) << r.error().display();
}

TEST(HttpHelpers, GeneralClientAndLists) {
  const http::Client c = build_http_client();
  EXPECT_EQ(c.options().connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(c.options().total_timeout, std::chrono::seconds(240));
  EXPECT_FALSE(c.options().read_timeout);

  http::Request req = get_request("https://h/models");
  with_bearer(req, "k");
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(*req.find_header("authorization"), "Bearer k");

  const auto list = nlohmann::json::parse(R"(["GPT-4o", 3, null, "tts-1", {"id":"x"}])");
  EXPECT_EQ(lowercase_string_values(list), (std::vector<std::string>{"gpt-4o", "tts-1"}));
}

}  // namespace
}  // namespace tz
