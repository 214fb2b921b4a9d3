/*
 * Runs the updater from manifest to replaced files against a local HTTPS server and a throwaway
 * install folder. A test usually builds an archive with package(), signs it, announces it with
 * publish() and passes settings() for that address to the free functions or to a Session. The
 * order is check, download, install, and several tests break it on purpose or stop halfway. The
 * server is shared by the suite and its hits are counted per path, so each test uses package names
 * of its own. Install folders are not shared, so a replaced program in one test cannot affect
 * another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto.hpp"
#include "services/updater/updater.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixture.hpp"

namespace tz::updater {
namespace {

namespace fs = std::filesystem;
namespace fx = testing::update_fixture;

// One CA, one server and two key pairs for the whole suite; each test gets its own install folder.
class Updater : public ::testing::Test {
 protected:
  // The server is built from the TLS files and all of them live under the suite folder, so
  // creation runs folder first, server last, and the teardown goes backwards.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    tls_ = new fx::Tls(dir_->path());
    keys_ = new fx::Keys(dir_->path(), "release");
    other_ = new fx::Keys(dir_->path(), "other");
    server_ = new fx::Server(*tls_);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete other_;
    delete keys_;
    delete tls_;
    delete dir_;
  }

  // Lays out an installed 1.1.0 with contents that differ from the packages, so a replaced file
  // can be told from an untouched one. The log belongs to no package and must survive an install.
  void SetUp() override {
    install_ = fs::path(work_.path()) / "install";
    fs::create_directories(install_ / "web-extensions");
    fx::write_file(install_ / "TessalyZoriv", "old program", fs::perms(0755));
    fx::write_file(install_ / "tessaly-comic-mcp", "old bridge", fs::perms(0755));
    fx::write_file(install_ / "web-extensions/libtz_page_extension.so", "old extension", fs::perms(0755));
    fx::write_file(install_ / "TessalyZoriv.log", "kept");
  }

  Settings settings(const std::string& endpoint) const {
    Settings s;
    s.endpoint = endpoint;
    s.pubkey = keys_->pubkey_b64;
    // Fixed here rather than taken from the build, so that 1.2.0 stays an update and 1.0.9 stays
    // none whatever version is being built.
    s.current_version = "1.1.0";
    s.ca_file = tls_->ca_cert.string();
    // Names the program file itself; the other installed files are expected beside it in the same
    // folder.
    s.program = install_ / "TessalyZoriv";
    return s;
  }

  // A package of the given files (entry name -> content) served under /<name>.tar.xz; answers its path.
  fs::path package(const std::string& name, const std::map<std::string, std::string>& files) {
    const fs::path root = work_.path() / ("src-" + name);
    std::vector<std::string> entries;
    for (const auto& [entry, content] : files) {
      // Written without execute permission on purpose: the install test expects 0755 afterwards,
      // so the mode cannot simply come from these source files.
      fx::write_file(root / entry, content, fs::perms(0644));
      entries.push_back(entry);
    }
    const fs::path out = work_.path() / (name + ".tar.xz");
    fx::make_package(root, entries, out);
    server_->put_file("/" + name + ".tar.xz", out);
    return out;
  }

  // Publishes a manifest under /<name>.json; answers its URL.
  std::string publish(const std::string& name, const std::string& version, const std::string& package_name,
                      const std::string& signature, const std::string& notes = "notes") {
    // The manifest name and the package name are separate, so several manifests can point at one
    // package with different versions or signatures.
    server_->put("/" + name + ".json",
                 fx::manifest(version, notes, server_->url("/" + package_name + ".tar.xz"), signature));
    return server_->url("/" + name + ".json");
  }

  const std::map<std::string, std::string> kFiles = {
      {"TessalyZoriv", "#!/bin/sh\necho new program\n"},
      {"tessaly-comic-mcp", "new bridge"},
      {"web-extensions/libtz_page_extension.so", "new extension"},
  };

  static testing::TempDir* dir_;
  static fx::Tls* tls_;
  static fx::Keys* keys_;
  static fx::Keys* other_;
  static fx::Server* server_;
  // Belongs to the fixture object, so each test gets a new folder for its sources, archives and
  // install tree.
  testing::TempDir work_;
  fs::path install_;
};

testing::TempDir* Updater::dir_ = nullptr;
fx::Tls* Updater::tls_ = nullptr;
fx::Keys* Updater::keys_ = nullptr;
fx::Keys* Updater::other_ = nullptr;
fx::Server* Updater::server_ = nullptr;

TEST_F(Updater, CheckOffersOnlyNewerVersionsAndFetchesNoPackage) {
  const fs::path pkg = package("check", kFiles);
  const std::string sig = keys_->sign(pkg, "version:1.2.0");
  auto offered = check(settings(publish("m120", "1.2.0", "check", sig, "line one\n<b>bold</b>")));
  ASSERT_TRUE(offered) << offered.error().display();
  // The outer result says the check worked, the inner value says there is an update. "Nothing
  // newer" is therefore a success with an empty value, as the loop below expects.
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "1.2.0");
  EXPECT_EQ((*offered)->notes, "line one\n<b>bold</b>");
  // These manifests carry the signature made for 1.2.0, yet the answer is "no update" and not an
  // error: an offer that is not newer is set aside without complaint about its signature.
  for (const char* v : {"1.1.0", "1.0.9", "1.1.0-rc.1"}) {
    auto none = check(settings(publish(std::string("m") + v, v, "check", sig)));
    ASSERT_TRUE(none) << v << ": " << none.error().display();
    EXPECT_FALSE(*none) << v;
  }
  EXPECT_EQ(server_->hits("/check.tar.xz"), 0);
}

TEST_F(Updater, CheckRefusesWhatIsNotVerifiedHttps) {
  // A plain http server that counts what reaches it.
  httplib::Server plain;
  int plain_hits = 0;
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++plain_hits;
    res.set_content(fx::manifest("1.2.0", "", "https://127.0.0.1/x", ""), "application/json");
  });
  // Binding comes before the thread starts, because the URL needs the port the system picked.
  const int port = plain.bind_to_any_port("127.0.0.1");
  std::thread t([&] { plain.listen_after_bind(); });
  const std::string http_url = "http://127.0.0.1:" + std::to_string(port) + "/update.json";

  auto refused = check(settings(http_url));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("https"), std::string::npos) << refused.error().display();
  // The refusal must come before any request leaves, so an error text about https alone is not
  // enough.
  EXPECT_EQ(plain_hits, 0);

  // A redirect from https to http is not followed.
  server_->redirect("/to-http.json", http_url);
  auto redirected = check(settings(server_->url("/to-http.json")));
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().display().find("https"), std::string::npos) << redirected.error().display();
  EXPECT_EQ(plain_hits, 0);

  // Without the private CA the server's certificate is not trusted.
  const std::string sig = keys_->sign(package("tls", kFiles), "version:1.2.0");
  // The same manifest is fetched again below through /moved.json with the CA in place and is
  // accepted, so the failure here comes from the certificate and not from the content.
  Settings untrusted = settings(publish("tls", "1.2.0", "tls", sig));
  untrusted.ca_file.reset();
  EXPECT_FALSE(check(untrusted));

  // An https redirect to https is followed.
  server_->redirect("/moved.json", server_->url("/tls.json"));
  auto moved = check(settings(server_->url("/moved.json")));
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_TRUE(*moved);

  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above matters: a stop that comes before the thread is listening could have no effect,
  // and join would then never return.
  plain.stop();
  t.join();
}

TEST_F(Updater, ManifestsThatAreNotUpdatesAreErrors) {
  // The last body is valid JSON with the needed fields, but its 70000 characters of notes make it
  // larger than the updater accepts.
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"not-json", "<html>"},
           {"no-url", R"({"version":"1.2.0","signature":"x"})"},
           {"bad-version", R"({"version":"v1.2","url":"https://x/p","signature":"x"})"},
           {"huge", R"({"version":"1.2.0","url":"https://x/p","signature":"x","notes":")" +
                        std::string(70000, 'n') + "\"}"}}) {
    server_->put("/" + name + ".json", body);
    auto r = check(settings(server_->url("/" + name + ".json")));
    // Looks at the outer result, so a quiet "no update" would fail the test as well: a broken
    // manifest must be reported as an error.
    EXPECT_FALSE(r) << name;
  }
  EXPECT_FALSE(check(settings(server_->url("/missing.json"))));
}

TEST_F(Updater, InstallReplacesEveryFileInPlace) {
  const fs::path pkg = package("full", kFiles);
  auto offered = check(settings(publish("full", "1.2.0", "full", keys_->sign(pkg, "version:1.2.0"))));
  ASSERT_TRUE(offered && *offered);

  std::vector<nlohmann::json> events;
  // Progress arrives as JSON text, one object per call. The two stars on the offer open first the
  // result and then the optional update inside it.
  auto downloaded = download(settings(""), **offered,
                             [&](const std::string& p) { events.push_back(nlohmann::json::parse(p)); });
  ASSERT_TRUE(downloaded) << downloaded.error().display();
  // The smallest valid run is one started, one progress and one finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["phase"], "started");
  EXPECT_EQ(events.front()["contentLength"], fs::file_size(pkg));
  EXPECT_EQ(events.back()["phase"], "finished");
  std::uint64_t sum = 0;
  // Skips the first and last event. Writing i + 1 < size() avoids size() - 1, which would wrap for
  // an empty list.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["phase"], "progress");
    sum += events[i]["chunkLength"].get<std::uint64_t>();
  }
  // chunkLength is the size of one piece and not a running total: pieces of 500 and 400 bytes must
  // add up to a 900-byte package.
  EXPECT_EQ(sum, fs::file_size(pkg));

  auto installed = install(settings(""), **downloaded);
  ASSERT_TRUE(installed) << installed.error().display();
  for (const auto& [entry, content] : kFiles) {
    const fs::path p = install_ / entry;
    EXPECT_EQ(crypto::sha256_hex(fx::read_file(p)), crypto::sha256_hex(content)) << entry;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask keeps the set-user, set-group and sticky bits too, so the mode must be exactly
    // 0755, for the extension library as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << entry;
  }
  // Nothing but the installed files and what was there before.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(install_))
    names.push_back(fs::relative(e.path(), install_));
  // Directory order is unspecified, so the names are sorted before comparing; upper case comes
  // before lower case. A leftover temporary or backup file would show up as an extra name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"TessalyZoriv", "TessalyZoriv.log", "tessaly-comic-mcp",
                                             "web-extensions", "web-extensions/libtz_page_extension.so"}));
}

TEST_F(Updater, ThePackageMayHoldOnlyTheProgram) {
  const fs::path pkg = package("program-only", {{"TessalyZoriv", "only the program"}});
  // With the extension folder gone, the install must cope with a folder that lacks what the
  // package does not bring. The bridge, also absent from the package, has to keep its old content.
  fs::remove_all(install_ / "web-extensions");
  Session session(
      settings(publish("program-only", "1.2.0", "program-only", keys_->sign(pkg, "version:1.2.0"))), {});
  auto offered = session.check();
  ASSERT_TRUE(offered) << offered.error().display();
  auto done = session.download_and_install();
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(fx::read_file(install_ / "TessalyZoriv"), "only the program");
  EXPECT_EQ(fx::read_file(install_ / "tessaly-comic-mcp"), "old bridge");
}

TEST_F(Updater, RefusedPackagesLeaveTheFolderAsItWas) {
  const fs::path good = package("good", kFiles);
  const fs::path old = package("old", {{"TessalyZoriv", "old release 1.0.5"}});
  // Made for the intact package and used for the flipped copy below, so the signature is genuine
  // but the bytes do not match it.
  std::string flipped_sig = keys_->sign(good, "version:1.2.0");
  // The same package with one byte flipped, served under the good signature.
  {
    std::string bytes = fx::read_file(good);
    bytes[bytes.size() / 2] ^= 0x01;
    fx::write_file(work_.path() / "flipped.tar.xz", bytes);
    server_->put_file("/flipped.tar.xz", work_.path() / "flipped.tar.xz");
  }
  std::string edited = keys_->sign(good, "version:1.2.0");
  edited.replace(edited.find("version:1.2.0"), 13, "version:1.3.0");

  const fs::path extra = package("extra", {{"TessalyZoriv", "p"}, {"lib/evil.so", "x"}});
  const fs::path no_program = package("no-program", {{"tessaly-comic-mcp", "b"}});
  const fs::path empty_program = package("empty-program", {{"TessalyZoriv", ""}, {"tessaly-comic-mcp", "b"}});
  const fs::path link_root = work_.path() / "src-link";
  fs::create_directories(link_root);
  // package() writes regular files only, so the archive with the link is put together by hand
  // here.
  fs::create_symlink("/etc/passwd", link_root / "TessalyZoriv");
  fx::make_package(link_root, {"TessalyZoriv"}, work_.path() / "link.tar.xz");
  server_->put_file("/link.tar.xz", work_.path() / "link.tar.xz");

  struct Case {
    const char* name;
    std::string version;
    std::string package;
    std::string signature;
  };
  // The first four rows must fail on the signature: changed bytes, wrong key, changed comment, and
  // a genuine signature for an older release. The last four are signed correctly for the offered
  // version, so only a look at the archive's entries can refuse them.
  const std::vector<Case> cases = {
      {"flipped byte", "1.2.0", "flipped", flipped_sig},
      {"another key", "1.2.0", "good", other_->sign(good, "version:1.2.0")},
      {"edited trusted comment", "1.3.0", "good", edited},
      {"1.0.5 package offered as 1.3.0", "1.3.0", "old", keys_->sign(old, "version:1.0.5")},
      {"entry outside the allowed names", "1.2.0", "extra", keys_->sign(extra, "version:1.2.0")},
      {"no program", "1.2.0", "no-program", keys_->sign(no_program, "version:1.2.0")},
      {"empty program", "1.2.0", "empty-program", keys_->sign(empty_program, "version:1.2.0")},
      {"symbolic link", "1.2.0", "link", keys_->sign(work_.path() / "link.tar.xz", "version:1.2.0")},
  };
  // Taken once for all rows. As no row may change the folder, damage done by one would also show
  // in the rows after it.
  const auto before = fx::snapshot(install_);
  for (const auto& c : cases) {
    // The version is part of the manifest name because two rows use the package "good", once as
    // 1.2.0 and once as 1.3.0.
    Session session(
        settings(publish(std::string("case-") + c.package + c.version, c.version, c.package, c.signature)),
        {});
    auto offered = session.check();
    // The check succeeds even for the badly signed rows, since it only reads the manifest. The
    // verdict falls in download_and_install().
    ASSERT_TRUE(offered) << c.name << ": " << offered.error().display();
    auto done = session.download_and_install();
    EXPECT_FALSE(done) << c.name;
    if (!done) std::printf("  %s: %s\n", c.name, done.error().display().c_str());
    EXPECT_EQ(fx::snapshot(install_), before) << c.name;
  }
  // A package whose signature cannot hold is not even fetched.
  EXPECT_EQ(server_->hits("/old.tar.xz"), 0);
}

// What the page's two flows (the background badge and the settings dialog) do to one session.
TEST_F(Updater, AReadyPackageOutlivesLaterChecksAndEitherFlowInstallsIt) {
  const fs::path pkg = package("kept", kFiles);
  Session session(settings(publish("kept", "1.2.0", "kept", keys_->sign(pkg, "version:1.2.0"))), {});
  ASSERT_TRUE(session.check());
  ASSERT_TRUE(session.download());  // the badge: "重启更新"
  // The dialog checks and downloads the same version: the package held is used, not fetched again.
  ASSERT_TRUE(session.check());
  auto again = session.download();
  ASSERT_TRUE(again) << again.error().display();
  // Two downloads, one request: the second call finds the package for this version already held
  // and reports success without the network.
  EXPECT_EQ(server_->hits("/kept.tar.xz"), 1);
  // Another check, then the badge's install.
  ASSERT_TRUE(session.check());
  // Works after a further check with no new download, so check() must not discard a package that
  // is ready.
  auto installed = session.install();
  ASSERT_TRUE(installed) << installed.error().display();
  EXPECT_EQ(fx::read_file(install_ / "TessalyZoriv"), kFiles.at("TessalyZoriv"));
}

TEST_F(Updater, CheckCancelAndCloseAnswerWhileADownloadRuns) {
  // A package that would take half a minute at this pace: bytes xz cannot shrink, so the download still runs
  // when the check and the stop come, however busy the machine.
  std::string big(256 * 1024, '\0');
  // The fixed seed gives the same bytes on every run.
  std::mt19937 bytes(11);
  for (char& c : big) c = static_cast<char>(bytes() & 0xff);
  const fs::path pkg = package("slow", {{"TessalyZoriv", big}});
  // 1024 bytes every 100 ms is about 10 KiB/s, so 256 KiB needs roughly 26 seconds. That is also
  // well above the 1 KiB/s limit tested further down, so the rate rule does not end this download.
  server_->trickle("/slow.tar.xz", 1024, std::chrono::milliseconds(100));
  // Raised by the progress listener during a download and polled by the test thread, hence atomic.
  std::atomic<int> started{0};
  Session session(settings(publish("slow", "1.2.0", "slow", keys_->sign(pkg, "version:1.2.0"))),
                  [&](const std::string& p) {
                    if (nlohmann::json::parse(p)["phase"] == "started") ++started;
                  });
  ASSERT_TRUE(session.check());
  // Both passes use the same session, so the cancel of the first pass must not stick: the second
  // download has to start normally before it is closed.
  for (const bool by_close : {false, true}) {
    std::atomic<bool> ended{false};
    Status outcome;
    std::thread flow([&] {
      outcome = session.download();
      ended = true;
    });
    const int seen = started.load();
    while (started.load() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The other flow's check answers while the download goes on.
    auto checked = session.check();
    ASSERT_TRUE(checked) << checked.error().display();
    // A check that waited for the download would come back only after it ended, with this flag
    // already set.
    EXPECT_FALSE(ended) << "the check waited for the download";
    if (by_close)
      session.close();
    else
      session.cancel();
    // The outcome is a plain variable written by the other thread, so it may be read only after
    // the join.
    flow.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "更新下载已取消");
    // Closing leaves nothing to install but does not finish the session: a later check must still
    // answer.
    if (by_close) {
      EXPECT_FALSE(session.install());
      ASSERT_TRUE(session.check());
    }
  }
  EXPECT_EQ(fx::read_file(install_ / "TessalyZoriv"), "old program");
}

TEST_F(Updater, ADownloadUnderTheMinimumRateFails) {
  // Bytes xz cannot shrink, so the package stays far larger than what the crawl delivers in the window.
  std::string big(64 * 1024, '\0');
  std::mt19937 bytes(7);
  for (char& c : big) c = static_cast<char>(bytes() & 0xff);
  const fs::path pkg = package("crawl", {{"TessalyZoriv", big}});
  // 100 bytes every 200 ms: 500 B/s, each read well inside the per-read limit.
  server_->trickle("/crawl.tar.xz", 100, std::chrono::milliseconds(200));
  Settings s = settings(publish("crawl", "1.2.0", "crawl", keys_->sign(pkg, "version:1.2.0")));
  // Shortens the window so the test ends quickly. At 500 B/s about 1000 bytes arrive in 2 seconds,
  // under the 2048 that 1 KiB/s asks for, while the whole package would take over two minutes.
  s.min_rate_window = std::chrono::seconds(2);
  Session session(s, {});
  ASSERT_TRUE(session.check());
  auto done = session.download();
  ASSERT_FALSE(done);
  // The text contains the window length, so it has to change together with the setting above.
  EXPECT_EQ(done.error().display(), "下载速度过慢（2 秒内平均不足 1 KiB/s）");
}

TEST_F(Updater, SessionNeedsACheckedUpdateBeforeDownloadAndADownloadBeforeInstall) {
  // No check is made on this session, so it knows of no update and both later steps must refuse.
  Session session(settings(server_->url("/nothing.json")), {});
  EXPECT_FALSE(session.download());
  EXPECT_FALSE(session.install());
  const fs::path pkg = package("session", kFiles);
  Session fresh(settings(publish("session", "1.2.0", "session", keys_->sign(pkg, "version:1.2.0"))), {});
  auto offered = fresh.check();
  ASSERT_TRUE(offered);
  // A session answers with JSON text for the page, where the free check() gives a struct; the
  // manifest's notes appear there under "body".
  auto info = nlohmann::json::parse(*offered);
  EXPECT_EQ(info["version"], "1.2.0");
  EXPECT_EQ(info["body"], "notes");
  // A checked update is not enough: install() needs a finished download.
  EXPECT_FALSE(fresh.install());
  ASSERT_TRUE(fresh.download());
  // Here the download is already complete, so close() must drop a ready package as well as stop a
  // running transfer.
  fresh.close();
  EXPECT_FALSE(fresh.install());
  EXPECT_EQ(fx::read_file(install_ / "TessalyZoriv"), "old program");
}

}  // namespace
}  // namespace tz::updater
