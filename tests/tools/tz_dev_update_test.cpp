// `tz-dev update` against a loopback https server: the check's answer, the install, and the relaunch of the
// installed program in the same process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "services/updater/updater.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = tz::testing::update_fixture;

class TzDevUpdate : public ::testing::Test {
 protected:
  // The text "old" is the mark by which the tests tell whether an install touched the target.
  void SetUp() override {
    target_ = dir_.path() / "app";
    fs::create_directories(target_);
    fx::write_file(target_ / "TessalyZoriv", "old", fs::perms(0755));
  }

  // Runs the built tz-dev with the fixture's endpoint, key, certificate and target, then the
  // test's own arguments. endpoint_ is read at each call, so a test can point it elsewhere between
  // runs. A failed start is reported and gives an empty Outcome, which lets the test go on to its
  // own checks.
  tz::process::Outcome run(std::vector<std::string> args) {
    std::vector<std::string> all = {
        "update",   "--endpoint",          endpoint_,  "--pubkey",      keys_.pubkey_b64,
        "--cainfo", tls_.ca_cert.string(), "--target", target_.string()};
    all.insert(all.end(), args.begin(), args.end());
    tz::process::Options o;
    o.stdout_head = 1 << 20;
    o.stderr_head = 1 << 16;
    auto out = tz::process::run(std::string(TZ_BUILD_DIR) + "/tz-dev", all, o);
    EXPECT_TRUE(out);
    return out ? *out : tz::process::Outcome{};
  }

  // `version` goes into the manifest and `trusted` into the signature. They are separate so that a
  // test can offer one version with a signature made for another.
  void publish(const std::string& version, const std::string& trusted) {
    const fs::path root = dir_.path() / "pkg";
    // The new program says who started it: its parent is this test only when it replaced tz-dev in place.
    fx::write_file(root / "TessalyZoriv", "#!/bin/sh\necho \"relaunched parent=$PPID args=$*\"\n",
                   fs::perms(0755));
    const fs::path pkg = dir_.path() / "pkg.tar.xz";
    // A test may publish several times, and each round writes to this same path, so the earlier
    // package is removed first.
    fs::remove(pkg);
    fx::make_package(root, {"TessalyZoriv"}, pkg);
    server_.put_file("/pkg.tar.xz", pkg);
    server_.put("/update.json", fx::manifest(version, "修复 <b>若干</b> 问题", server_.url("/pkg.tar.xz"),
                                             keys_.sign(pkg, trusted)));
    endpoint_ = server_.url("/update.json");
  }

  // The order of the members matters: the certificate and the keys are made in dir_'s folder and
  // the server is given tls_, so each must be declared after what it uses.
  tz::testing::TempDir dir_;
  fx::Tls tls_{dir_.path()};
  fx::Keys keys_{dir_.path(), "release"};
  fx::Server server_{tls_};
  fs::path target_;
  std::string endpoint_;
};

TEST_F(TzDevUpdate, AnswersTheOfferedVersionAndItsNotes) {
  publish("1.2.0", "version:1.2.0");
  auto out = run({});
  EXPECT_TRUE(out.success()) << out.err_head;
  EXPECT_EQ(out.out, "{\"ok\":true,\"data\":{\"version\":\"1.2.0\",\"body\":\"修复 <b>若干</b> 问题\"}}\n");
  // Neither version is offered, so the answer is null and still a success, even with --install.
  for (const char* v : {"1.1.0", "1.0.9"}) {
    publish(v, std::string("version:") + v);
    auto none = run({"--install"});
    EXPECT_TRUE(none.success()) << none.err_head;
    EXPECT_EQ(none.out, "{\"ok\":true,\"data\":null}\n") << v;
  }
  // No hit on the package in all three runs: a check without --install reads only the manifest,
  // and --install without an offer downloads nothing.
  EXPECT_EQ(server_.hits("/pkg.tar.xz"), 0);
  EXPECT_EQ(fx::read_file(target_ / "TessalyZoriv"), "old");

  // A plain http endpoint must be refused. Looking for "https" in the answer tells a refusal of
  // the scheme from a mere failure to connect.
  endpoint_ = "http://127.0.0.1:9/update.json";
  auto http = run({});
  EXPECT_FALSE(http.success());
  EXPECT_NE(http.out.find("\"ok\":false"), std::string::npos) << http.out;
  EXPECT_NE(http.out.find("https"), std::string::npos) << http.out;
}

TEST_F(TzDevUpdate, InstallsAndRelaunchesTheNewProgramInTheSameProcess) {
  publish("1.2.0", "version:1.2.0");
  auto out = run({"--install", "--relaunch", "--from-update", "two words"});
  EXPECT_TRUE(out.success()) << out.err_head;
  EXPECT_NE(out.out.find("{\"event\":\"tz://update-progress\",\"payload\":{\"phase\":\"started\""),
            std::string::npos)
      << out.out;
  // The finished event and the answer must follow each other directly. Both have to be written out
  // before the relaunch, since output still buffered in a process is lost when another program
  // replaces it.
  EXPECT_NE(out.out.find("{\"event\":\"tz://update-progress\",\"payload\":{\"phase\":\"finished\"}}\n"
                         "{\"ok\":true,\"data\":{\"version\":\"1.2.0\""),
            std::string::npos)
      << out.out;
  // The arguments after --relaunch reach the new program, whose script prints them joined by
  // spaces.
  EXPECT_NE(
      out.out.find("relaunched parent=" + std::to_string(::getpid()) + " args=--from-update two words\n"),
      std::string::npos)
      << out.out;
}

TEST_F(TzDevUpdate, ARefusedPackageLeavesTheTargetAlone) {
  // The signature is made with the right key but names 1.0.5 while the manifest offers 1.3.0, so
  // the mismatch of versions alone must stop the install. --relaunch is given to show that a
  // refusal starts nothing either.
  publish("1.3.0", "version:1.0.5");
  auto out = run({"--install", "--relaunch"});
  EXPECT_FALSE(out.success());
  EXPECT_NE(out.out.find("\"ok\":false"), std::string::npos) << out.out;
  EXPECT_EQ(out.out.find("relaunched"), std::string::npos) << out.out;
  EXPECT_EQ(fx::read_file(target_ / "TessalyZoriv"), "old");
}

// kill -9 of an install at each rename, flush, mode change and removal it makes (strace delivers the signal
// as the call is entered, so the call itself never runs), then a start: the folder holds the files of one
// version, old or new, and nothing else.
TEST_F(TzDevUpdate, AKillAtAnyMomentOfAnInstallLeavesOneVersionAfterTheNextStart) {
  // Both maps have the same three paths with different contents, so a half-done install shows up
  // as a mix of values and a leftover file as an extra key. Neither equals one of the maps.
  const std::map<std::string, std::string> old_files = {
      {"TessalyZoriv", "old"},
      {"tessaly-comic-mcp", "old bridge"},
      {"web-extensions/libtz_page_extension.so", "old ext"}};
  const std::map<std::string, std::string> new_files = {
      {"TessalyZoriv", "#!/bin/sh\necho new\n"},
      {"tessaly-comic-mcp", "new bridge"},
      {"web-extensions/libtz_page_extension.so", "new ext"}};
  const fs::path root = dir_.path() / "pkg3";
  std::vector<std::string> entries;
  for (const auto& [entry, content] : new_files) {
    fx::write_file(root / entry, content, fs::perms(0644));
    entries.push_back(entry);
  }
  const fs::path pkg = dir_.path() / "pkg3.tar.xz";
  fx::make_package(root, entries, pkg);
  server_.put_file("/pkg3.tar.xz", pkg);
  server_.put("/update3.json",
              fx::manifest("1.2.0", "", server_.url("/pkg3.tar.xz"), keys_.sign(pkg, "version:1.2.0")));

  // Each attempt starts from a fresh old install, because the one before may have left the new
  // version in place.
  auto reset = [&] {
    fs::remove_all(target_);
    for (const auto& [entry, content] : old_files) fx::write_file(target_ / entry, content, fs::perms(0755));
  };
  // Reads the files under the target by relative path; directories are not entered in the map.
  auto contents = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(target_))
      if (!e.is_directory()) out[fs::relative(e.path(), target_).string()] = fx::read_file(e.path());
    return out;
  };
  tz::updater::Settings start;
  start.program = target_ / "TessalyZoriv";

  for (const std::string call : {"rename", "fsync", "fchmod", "unlink"}) {
    bool finished = false;
    // Attempt n kills the install at its nth call of this kind. With five renames, say, attempts 1
    // to 5 are killed and the sixth runs to its end, which stops the loop.
    for (int n = 1; n <= 40 && !finished; ++n) {
      reset();
      tz::process::Options o;
      o.stdout_head = 1 << 20;
      o.stderr_head = 1 << 16;
      auto out = tz::process::run(
          "strace",
          {"-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
           "inject=" + call + ":signal=KILL:when=" + std::to_string(n), std::string(TZ_BUILD_DIR) + "/tz-dev",
           "update", "--endpoint", server_.url("/update3.json"), "--pubkey", keys_.pubkey_b64, "--cainfo",
           tls_.ca_cert.string(), "--target", target_.string(), "--install"},
          o);
      ASSERT_TRUE(out);
      finished = out->success();
      if (!finished)
        ASSERT_EQ(out->out.find("\"ok\":"), std::string::npos) << call << " " << n << ": " << out->out;
      // The next start.
      tz::updater::Session session(start, {});
      // The folder is read while the session lives, so whatever repair is needed must be done by
      // the time its constructor returns.
      const auto now = contents();
      EXPECT_TRUE(now == old_files || now == new_files)
          << "kill at " << call << " #" << n << " left: " << ::testing::PrintToString(now);
    }
    // Without a finished run within 40 attempts, some later calls of this kind would not have been
    // tried.
    EXPECT_TRUE(finished) << call;
  }
}

}  // namespace
