// Finding ffmpeg and fetching it: the probe over the downloaded copy and PATH, and downloads from a loopback
// server with archives built here (tar.xz with GNU long names, zip with backslash names, damaged and hostile
// ones).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "database/config_store.hpp"
#include "fake_provider.hpp"
#include "platform/crypto.hpp"
#include "services/ffmpeg/ffmpeg.hpp"
#include "services/film/fake_ffmpeg.hpp"
#include "support/test_state.hpp"

namespace tz::ffmpeg {
namespace {

using fake::FakeProvider;
using fake::Reply;
using tz::testing::ScopedPath;
using tz::testing::StateFixture;
using tz::testing::TempDir;
using tz::testing::write_script;

// ---- archives ----

struct Item {
  // An entry without a stated type is a regular file.
  enum Type { File, Dir, Link } type = File;
  std::string path;
  std::string data;  // file content, or the link target
};

// Builds an archive in memory, entries in the order given; the order matters to tests that place
// decoys before or after the program.
std::string archive_bytes(const std::vector<Item>& items, bool zip) {
  archive* a = archive_write_new();
  // The GNU tar format can hold names longer than the 100 bytes of the classic header field, which
  // the long-path test needs.
  zip ? archive_write_set_format_zip(a) : archive_write_set_format_gnutar(a);
  // The buffer has a fixed 32 MiB, so the finished archive must fit in it; `used` receives the
  // length really written.
  std::string buf(std::size_t{32} << 20, '\0');
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buf.data(), buf.size(), &used), ARCHIVE_OK);
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.path.c_str());
    archive_entry_set_perm(e, 0755);
    if (it.type == Item::File) {
      archive_entry_set_filetype(e, AE_IFREG);
      // The size goes into the header ahead of the data, so it has to be set before the header is
      // written.
      archive_entry_set_size(e, static_cast<la_int64_t>(it.data.size()));
    } else if (it.type == Item::Dir) {
      archive_entry_set_filetype(e, AE_IFDIR);
    } else {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, it.data.c_str());
    }
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (it.type == Item::File) archive_write_data(a, it.data.data(), it.data.size());
    archive_entry_free(e);
  }
  // Closing writes the end of the archive (for zip, its central directory), so `used` is final
  // only after this and the buffer is cut to it afterwards.
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

// Compresses bytes as they are: the raw format adds no header of its own around its single entry,
// so the result is a plain .xz stream. The extra 1 MiB leaves room for input that does not shrink.
std::string xz(const std::string& raw) {
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  archive_write_set_format_raw(a);
  std::string buf(raw.size() + (std::size_t{1} << 20), '\0');
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, static_cast<la_int64_t>(raw.size()));
  archive_write_header(a, e);
  archive_write_data(a, raw.data(), raw.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(used);
  return buf;
}

const std::string kProgram = "#!/bin/sh\necho downloaded ffmpeg\n";

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A data folder whose PATH has no ffmpeg, a loopback server and the settings pointing at it.
class Provision : public ::testing::Test {
 protected:
  // path_ is built from empty_bin_, so empty_bin_ must be declared before it: members are
  // constructed in declaration order and destroyed in reverse, which also keeps the folder in
  // place as long as PATH points at it.
  Provision() : path_(empty_bin_.path().string()) {}

  // Publishes the body and points the download address at it. The digest stored is that of the
  // bytes served, so a damaged archive still passes the digest check and fails later, where its
  // test wants it to.
  void serve(const std::string& name, const std::string& body, bool with_digest = true) {
    url_ = server_.url("/dl/" + name);
    server_.set_sticky("/dl/" + name, Reply::text(200, body));
    set(kDownloadUrlKey, url_);
    if (with_digest) set(kDownloadSha256Key, crypto::sha256_hex(body));
  }
  void set(const char* key, const std::string& value) { ASSERT_TRUE(set_config(fx_.state->db, key, value)); }

  // Runs the same entry point for each test; only the limits differ.
  Result<std::string> ensure(const DownloadLimits& limits = {}) {
    return ensure_ffmpeg_binary(fx_.state->db, fx_.data_dir(), *fx_.handle, limits);
  }
  // The phases sent so far, in order. Any event of another name fails the test.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& [event, payload] : fx_.handle->events()) {
      EXPECT_EQ(event, "ffmpeg://download-progress");
      out.push_back(nlohmann::json::parse(payload)["phase"].get<std::string>());
    }
    return out;
  }
  // Nothing that could pass for ffmpeg was left behind.
  void expect_bin_empty() const {
    // The folder may be missing or empty, depending on how far the attempt got. The probe at the
    // end also looks at PATH, so this holds only while PATH has no working ffmpeg.
    const auto bin = fx_.data_dir() / "bin";
    if (std::filesystem::exists(bin)) {
      EXPECT_TRUE(std::filesystem::is_empty(bin));
    }
    EXPECT_FALSE(probe_ffmpeg(fx_.data_dir()));
  }

  StateFixture fx_;
  TempDir empty_bin_;
  ScopedPath path_;
  FakeProvider server_;
  std::string url_;
};

// ---- the probe ----

TEST_F(Provision, ARegularFileAtTheDownloadLocationIsBundledAndNeverStarted) {
  std::filesystem::create_directories(fx_.data_dir() / "bin");
  // The temporary stream creates the file and closes it at once. Such a file could not be run, so
  // reporting it as installed shows that being a regular file is enough.
  std::ofstream(bundled_ffmpeg_path(fx_.data_dir()));  // empty, not executable
  const auto s = get_ffmpeg_status(fx_.data_dir());
  EXPECT_TRUE(s.installed);
  EXPECT_EQ(s.path, bundled_ffmpeg_path(fx_.data_dir()).string());
  EXPECT_EQ(s.source, "bundled");
}

TEST_F(Provision, NothingUsableIsNone) {
  // bin/ffmpeg as a folder, and PATH without ffmpeg.
  std::filesystem::create_directories(bundled_ffmpeg_path(fx_.data_dir()));
  auto s = get_ffmpeg_status(fx_.data_dir());
  EXPECT_FALSE(s.installed);
  EXPECT_EQ(s.path, "");
  EXPECT_EQ(s.source, "none");
  nlohmann::ordered_json j = s;
  EXPECT_EQ(j.dump(), R"({"installed":false,"path":"","source":"none"})");

  // A PATH ffmpeg whose -version fails counts as absent.
  write_script(empty_bin_.path(), "ffmpeg", "exit 1");
  // The folder at the download location is still there, so neither place offers a program.
  EXPECT_EQ(get_ffmpeg_status(fx_.data_dir()).source, "none");
}

TEST_F(Provision, AnEmptiedPathIsNone) {
  // Overrides the fixture's PATH until the end of this test.
  ScopedPath none("");
  EXPECT_EQ(get_ffmpeg_status(fx_.data_dir()).source, "none");
}

TEST_F(Provision, TheSystemFfmpegOnPathIsFound) {
  // Needs a real ffmpeg installed in one of these folders.
  ScopedPath system("/usr/bin:/bin");
  const auto s = get_ffmpeg_status(fx_.data_dir());
  EXPECT_TRUE(s.installed);
  // A program from PATH is reported by its bare name, not by its full path.
  EXPECT_EQ(s.path, "ffmpeg");
  EXPECT_EQ(s.source, "system");
  // Present: ensure answers at once, with no event and no download.
  ASSERT_EQ(ensure().value_or(""), "ffmpeg");
  EXPECT_TRUE(fx_.handle->events().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(Provision, AJobStartsTheSameUnchangedPathFfmpegOnceWhileStatusAsksEveryTime) {
  const auto calls = empty_bin_.path() / "calls";
  // The script appends one line per start, so the number of lines is the number of starts.
  const auto count = [&] {
    const auto text = read_file(calls);
    return std::count(text.begin(), text.end(), '\n');
  };
  write_script(empty_bin_.path(), "ffmpeg", "echo run >> '" + calls.string() + "'");
  ASSERT_EQ(ensure().value_or(""), "ffmpeg");
  ASSERT_EQ(ensure().value_or(""), "ffmpeg");
  ASSERT_EQ(ensure().value_or(""), "ffmpeg");
  // Three calls to ensure, one start: the first good answer is reused while the file stays the
  // same.
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(get_ffmpeg_status(fx_.data_dir()).source, "system");
  EXPECT_EQ(get_ffmpeg_status(fx_.data_dir()).source, "system");
  // Each status call starts the program again: 1 + 2 = 3.
  EXPECT_EQ(count(), 3);

  // Replaced by one that fails: asked again, and absent (no digest, so no download either).
  write_script(empty_bin_.path(), "ffmpeg", "echo broken >> '" + calls.string() + "'; exit 1");
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("未找到 ffmpeg")) << r.error().display();
  // The failing script also writes a line, so a fourth shows that the replaced file was really
  // started; how often is left open.
  EXPECT_GE(count(), 4);
  // Removed: nothing is remembered for a program that is gone.
  std::filesystem::remove(empty_bin_.path() / "ffmpeg");
  EXPECT_FALSE(ensure());
  EXPECT_TRUE(fx_.handle->events().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

// ---- downloads that install ----

TEST_F(Provision, ATarXzInstallsTheFirstRegularFileNamedFfmpeg) {
  // The folder of 120 letters alone exceeds tar's 100-byte name field, so the entry has to be
  // found by its GNU long name.
  const std::string deep = "ffmpeg-7.0-amd64-static/" + std::string(120, 'd') + "/bin/ffmpeg";
  // The decoys before the program fail by name, by being a folder and by being a link; the one
  // after it would win only if the search went on past the first match.
  serve("ffmpeg-static.tar.xz", xz(archive_bytes({{Item::File, "pkg/ffmpeg.exe", "not this"},
                                                  {Item::Dir, "pkg/ffmpeg/", ""},
                                                  {Item::Link, "pkg/link/ffmpeg", "/bin/sh"},
                                                  {Item::File, deep, kProgram},
                                                  {Item::File, "later/ffmpeg", "not this either"}},
                                                 false)));
  auto r = ensure();
  ASSERT_TRUE(r) << r.error().display();
  const auto target = bundled_ffmpeg_path(fx_.data_dir());
  EXPECT_EQ(*r, target.string());
  EXPECT_EQ(read_file(target), kProgram);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits too, so the mode must be 0755 exactly, whatever the
  // archive or umask would give.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "extracting", "done"}));
  // Only the program in bin/, no temporary file beside it; the probe now takes it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  const auto s = get_ffmpeg_status(fx_.data_dir());
  EXPECT_EQ(s.source, "bundled");
  EXPECT_EQ(s.path, target.string());
  // And it runs.
  EXPECT_EQ(ensure().value_or(""), target.string());
  // Still one request: the second ensure took the installed copy.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(Provision, AZipWithBackslashNamesInstalls) {
  // The backslashes must count as separators, or no entry's last part would be `ffmpeg`. The
  // folder and the link come first and must be passed over.
  serve("ffmpeg-win-style.zip", archive_bytes({{Item::Dir, "top\\ffmpeg\\", ""},
                                               {Item::Link, "top\\link\\ffmpeg", "x"},
                                               {Item::File, "top\\bin\\ffmpeg", kProgram}},
                                              true));
  auto r = ensure();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(read_file(bundled_ffmpeg_path(fx_.data_dir())), kProgram);
}

// ---- downloads that fail and leave nothing ----

TEST_F(Provision, A404SendsFailedWithTheStatus) {
  set(kDownloadUrlKey, server_.url("/missing.tar.xz"));
  set(kDownloadSha256Key, std::string(64, 'a'));
  // Nothing is registered at this address. The digest only has the right length: it has to be
  // present for a request to be made at all, and a 404 leaves nothing to compare it with.
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "下载 ffmpeg HTTP 404（可在 设置 配置 ffmpeg_download_url 换镜像）");
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "failed"}));
  const auto events = fx_.handle->events();
  // The event carries the bare reason; the hint about the mirror setting is only in the returned
  // error.
  EXPECT_EQ(events.back().second, R"({"phase":"failed","message":"下载 ffmpeg HTTP 404"})");
  expect_bin_empty();
}

// With no digest anywhere there is no download to offer: the user is told the package that brings ffmpeg,
// and nothing is fetched (the built-in address included).
TEST_F(Provision, WithoutAnyDigestTheMessageNamesThePackage) {
  // The first round leaves the digest unset, the second stores one of spaces only, which must
  // count as none.
  for (const char* blank_digest : {"", "   "}) {
    if (*blank_digest) set(kDownloadSha256Key, blank_digest);
    auto r = ensure();
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error().display(),
        "未找到 ffmpeg：请先安装系统的 ffmpeg 软件包（Debian/Ubuntu：sudo apt install ffmpeg），装好后重试");
    EXPECT_TRUE(fx_.handle->events().empty());
    expect_bin_empty();
  }
  auto status = get_ffmpeg_status(fx_.data_dir());
  EXPECT_FALSE(status.installed);
}

TEST_F(Provision, AUserUrlWithoutDigestIsRefusedBeforeAnyRequest) {
  // The address is stored but no digest, although the server could deliver a good archive.
  serve("ffmpeg.tar.xz", xz(archive_bytes({{Item::File, "ffmpeg", kProgram}}, false)), false);
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("ffmpeg_download_sha256"), std::string::npos) << r.error().display();
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(fx_.handle->events().empty());
  expect_bin_empty();
}

TEST_F(Provision, AWrongDigestIsRefusedBeforeExtraction) {
  serve("ffmpeg.tar.xz", xz(archive_bytes({{Item::File, "ffmpeg", kProgram}}, false)), false);
  set(kDownloadSha256Key, crypto::sha256_hex("something else"));
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("SHA-256"), std::string::npos) << r.error().display();
  // No "extracting": the digest is compared before the archive is opened. The refusal comes back
  // as the returned error, without a "failed" event.
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading"}));
  expect_bin_empty();
}

TEST_F(Provision, PlainHttpIsSpokenToThisMachineOnly) {
  set(kDownloadSha256Key, std::string(64, 'b'));
  // Refused before anything is sent.
  set(kDownloadUrlKey, "http://tz-download.invalid/ffmpeg.tar.xz");
  // Names under .invalid do not resolve, so an attempt to connect would end in a network error;
  // the mention of https shows that the address itself was refused.
  auto direct = ensure();
  ASSERT_FALSE(direct);
  EXPECT_NE(direct.error().display().find("https"), std::string::npos) << direct.error().display();
  // A loopback server that redirects elsewhere over http: the redirect is not followed.
  server_.set_sticky("/start.tar.xz", Reply::redirect(302, "http://tz-download.invalid/ffmpeg.tar.xz"));
  set(kDownloadUrlKey, server_.url("/start.tar.xz"));
  auto redirected = ensure();
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().display().find("https"), std::string::npos) << redirected.error().display();
  // The one request is for /start.tar.xz; the first address never reached this server.
  EXPECT_EQ(server_.request_count(), 1u);
  expect_bin_empty();
}

TEST_F(Provision, AnXzBombIsRefusedWithoutUnpackingIt) {
  // 600 MiB of zeros named ffmpeg, in 90 KB.
  const std::string bomb =
      read_file(std::filesystem::path(TZ_FIXTURES_DIR) / "ffmpeg_download" / "bomb.tar.xz");
  // A missing fixture reads as empty and would fail for another reason, so its presence is checked
  // first.
  ASSERT_GT(bomb.size(), 1000u);
  serve("bomb.tar.xz", bomb);
  auto r = ensure();
  ASSERT_FALSE(r);
  // The message names the limit, which the 600 MiB entry exceeds.
  EXPECT_NE(r.error().display().find("512 MiB"), std::string::npos) << r.error().display();
  expect_bin_empty();
}

TEST_F(Provision, ATruncatedEntryLeavesNoHalfWrittenProgram) {
  std::string tar = archive_bytes({{Item::File, "ffmpeg", std::string(200000, 'x')}}, false);
  // The cut tar is compressed afterwards, so the .xz stream is whole and the digest matches. Only
  // the tar entry ends early: its header promises 200000 bytes and fewer than 100000 follow.
  tar.resize(100000);  // cut inside the entry's data
  serve("cut.tar.xz", xz(tar));
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io) << r.error().display();
  expect_bin_empty();
}

TEST_F(Provision, WalkingPastTooMuchDataStops) {
  serve("big.tar.xz", xz(archive_bytes({{Item::File, "filler", std::string(std::size_t{6} << 20, '\0')},
                                        {Item::File, "ffmpeg", kProgram}},
                                       false)));
  DownloadLimits limits;
  // The 6 MiB filler stands before the program and passes this 4 MiB limit, so data that is merely
  // skipped must count as well.
  limits.max_unpacked = std::uint64_t{4} << 20;
  auto r = ensure(limits);
  ASSERT_FALSE(r);
  expect_bin_empty();
}

TEST_F(Provision, AnArchiveWithoutFfmpegSendsFailed) {
  // The name must be exactly `ffmpeg`: neither ffprobe nor ffmpeg.exe will do, even with the right
  // content.
  serve("empty.tar.xz",
        xz(archive_bytes({{Item::File, "ffprobe", kProgram}, {Item::File, "ffmpeg.exe", kProgram}}, false)));
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "ffmpeg 压缩包内未找到可执行文件");
  EXPECT_EQ(phases(), (std::vector<std::string>{"downloading", "extracting", "failed"}));
  // The event's wording differs from that of the returned error, so both are checked.
  EXPECT_EQ(fx_.handle->events().back().second,
            R"({"phase":"failed","message":"压缩包内未找到 ffmpeg 可执行文件"})");
  expect_bin_empty();
}

TEST_F(Provision, ATarServedUnderAZipUrlIsReadAsZip) {
  // The body and its digest stay the same and only the address changes: with the query it no
  // longer ends in .tar.xz, so the bytes are parsed as a zip and refused.
  serve("ffmpeg.tar.xz", xz(archive_bytes({{Item::File, "ffmpeg", kProgram}}, false)));
  set(kDownloadUrlKey, url_ + "?mirror=1");
  auto r = ensure();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("解析 ffmpeg 压缩包失败: ")) << r.error().display();
}

TEST_F(Provision, AnEndlessBodyIsCutAtTheCap) {
  httplib::Server endless;
  // The provider never reports that it is done, so the chunked body has neither an end nor a
  // stated length; only the reader's own cap can stop it.
  endless.Get("/endless.tar.xz", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string block(std::size_t{1} << 20, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  // Binding first makes the port known before the thread starts; listen_after_bind blocks, hence
  // the thread.
  const int port = endless.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { endless.listen_after_bind(); });
  set(kDownloadUrlKey, "http://127.0.0.1:" + std::to_string(port) + "/endless.tar.xz");
  set(kDownloadSha256Key, std::string(64, 'c'));
  auto r = ensure();
  // Stop and join come before the first ASSERT, which would leave the function on failure:
  // destroying a thread that is still joinable ends the whole process.
  endless.stop();
  serving.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("读取 ffmpeg 下载内容失败: ")) << r.error().display();
  expect_bin_empty();
  // ru_maxrss is the peak of the whole process in KiB on Linux, including this server and tests
  // run earlier in it, so the bound is a generous 1 GiB.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  EXPECT_LT(usage.ru_maxrss, 1024L * 1024L) << "peak KiB";  // well under 1 GB
}

}  // namespace
}  // namespace tz::ffmpeg
