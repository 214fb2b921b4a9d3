// Transfers that trickle for half a minute or more cost processor time by the bytes they carry, not by their
// length in time: a chat stream, a clip download and an update download, each past its client's connect
// limit, against loopback servers in this process. The figure is the process's CPU time (servers included),
// so a busy machine makes the test slower, never red.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fake_provider.hpp"
#include "services/providers/chat.hpp"
#include "services/providers/stream.hpp"
#include "services/providers/video_provider.hpp"
#include "services/updater/updater.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
namespace fx = testing::update_fixture;
using fake::FakeProvider;
using fake::Reply;
using std::chrono::milliseconds;

constexpr int kPieces = 60;
constexpr int kGapMs = 500;  // 60 pieces half a second apart: 30 s

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

TEST(TrickledTransfer, ChatStreamOfThirtySecondsCostsUnderOneSecondOfCpu) {
  FakeProvider fake;
  std::vector<std::string> pieces(kPieces, "字");
  fake.set_chat_script({Reply::chat_pieces(pieces).gap(kGapMs)});
  http::ClientOptions o = build_chat_http_client().options();  // the writing client's limits
  o.proxies = http::ProxySettings{};
  ChatProviderConfig config{fake.base_url() + "/v1", "model-x", "sk-test", false, http::Client(o)};

  const double before = cpu_seconds();
  std::string text;
  auto reply = stream_chat_reply(config, {user_message("写")}, {}, [&](std::string_view piece) {
    text.append(piece);
    return StreamControl::Continue;
  });
  const double used = cpu_seconds() - before;
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(text.size(), pieces.size() * pieces[0].size());
  std::printf("  CPU time over the stream: %.3f s\n", used);
  EXPECT_LT(used, 1.0) << "CPU seconds over a 30 s stream";
}

TEST(TrickledTransfer, ClipDownloadOfThirtySecondsCostsUnderOneSecondOfCpu) {
  FakeProvider fake;
  const std::string clip = random_bytes(kPieces * 4096);
  fake.push("/clip.mp4", Reply::split(200, clip, 4096, kGapMs));
  testing::TempDir dir;
  const auto dest = dir.path() / "clip.mp4";

  const double before = cpu_seconds();
  auto done = download_video_file(fake.url("/clip.mp4"), dest);
  const double used = cpu_seconds() - before;
  ASSERT_TRUE(done) << done.error().error.display();
  EXPECT_EQ(fx::read_file(dest), clip);
  std::printf("  CPU time over the download: %.3f s\n", used);
  EXPECT_LT(used, 1.0) << "CPU seconds over a 30 s download";
}

TEST(TrickledTransfer, UpdateDownloadOfFortySecondsCostsUnderOneSecondOfCpu) {
  testing::TempDir dir;
  fx::Tls tls(dir.path());
  fx::Keys keys(dir.path(), "release");
  fx::Server server(tls);
  fx::write_file(dir.path() / "pkg/TessalyZoriv", random_bytes(200 * 1024), fs::perms(0755));
  const auto pkg = dir.path() / "package.tar.xz";
  fx::make_package(dir.path() / "pkg", {"TessalyZoriv"}, pkg);
  server.put_file("/package.tar.xz", pkg);
  // Whatever the package's exact size, it arrives in about 80 pieces half a second apart: 40 s, well past
  // the updater's connect limit of 30 s.
  constexpr int kUpdatePieces = 80;
  server.trickle("/package.tar.xz", fs::file_size(pkg) / kUpdatePieces + 1, milliseconds(kGapMs));

  updater::Settings s;
  s.pubkey = keys.pubkey_b64;
  s.current_version = "1.1.0";
  s.ca_file = tls.ca_cert.string();
  s.program = dir.path() / "install/TessalyZoriv";
  updater::Manifest m;
  m.version = "1.2.0";
  m.url = server.url("/package.tar.xz");
  m.signature = keys.sign(pkg, "version:1.2.0");

  const double before = cpu_seconds();
  auto package = updater::download(s, m, {});
  const double used = cpu_seconds() - before;
  ASSERT_TRUE(package) << package.error().display();
  EXPECT_EQ((*package)->size(), fs::file_size(pkg));
  std::printf("  CPU time over the download: %.3f s\n", used);
  EXPECT_LT(used, 1.0) << "CPU seconds over a 30 s download";
}

}  // namespace
}  // namespace tz
