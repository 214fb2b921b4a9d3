// The window's URL handlers without a display: request in, status, headers and bytes out.
#include "platform/web_serving.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;
using namespace tz;

namespace {

// A small embedded table made the way the generator makes it.
struct TestTable {
  std::vector<std::string> keys, mimes, data;
  std::vector<embedded::File> files;
  embedded::Table table;

  TestTable(std::initializer_list<std::tuple<const char*, const char*, std::string>> entries) {
    for (const auto& [k, m, plain] : entries) {
      std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
      std::size_t n = out.size();
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                            reinterpret_cast<const uint8_t*>(plain.data()), &n,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(n);
      keys.push_back(k);
      mimes.push_back(m);
      data.push_back(out);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      files.push_back({keys[i],
                       mimes[i],
                       "\"e\"",
                       {reinterpret_cast<const unsigned char*>(data[i].data()), data[i].size()},
                       std::get<2>(*(entries.begin() + i)).size()});
    }
    std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.path < b.path; });
    table = {files, ""};
  }
};

const std::string kIndex = "<!doctype html><p>entry</p>";

TestTable& ui() {
  static TestTable t{{"/index.html", "text/html", kIndex},
                     {"/assets/index-abc.js", "text/javascript", "console.log('app')"},
                     {"/assets/index-abc.css", "text/css", "body{color:red}"},
                     {"/docs/index.html", "text/html", "<p>docs</p>"},
                     {"/about.html", "text/html", "<p>about</p>"},
                     {"/中文 名.svg", "image/svg+xml", "<svg/>"}};
  return t;
}

}  // namespace

TEST(AppScheme, AnswersFilesRoutesAndFallbacks) {
  struct Case {
    const char* path;
    int status;
    const char* mime;
    std::string body;
  } cases[] = {
      {"/", 200, "text/html", kIndex},
      {"", 200, "text/html", kIndex},
      {"/index.html", 200, "text/html", kIndex},
      {"/library", 200, "text/html", kIndex},  // a client route gets the entry page
      {"/workspace/12/storyboard", 200, "text/html", kIndex},
      {"/assets/index-abc.css", 200, "text/css", "body{color:red}"},
      {"/assets/index-abc.css/", 200, "text/css", "body{color:red}"},  // one trailing slash dropped
      {"/assets/index-abc%2Ejs", 200, "text/javascript", "console.log('app')"},
      {"/about", 200, "text/html", "<p>about</p>"},  // path + ".html"
      {"/docs", 200, "text/html", "<p>docs</p>"},    // path + "/index.html"
      {"/%E4%B8%AD%E6%96%87%20%E5%90%8D.svg", 200, "image/svg+xml", "<svg/>"},
      {"/assets/missing.js", 200, "text/html", kIndex},  // never a script body for a missing script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = web::answer_app_request(ui().table, c.path, "default-src 'self'");
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.header("content-type"), c.mime);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(a.header("Content-Security-Policy"), "default-src 'self'");
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(AppScheme, EmptyTableAndCorruptEntry) {
  TestTable none{{"/app.js", "text/javascript", "x"}};
  EXPECT_EQ(web::answer_app_request(none.table, "/library", "").status, 404);

  TestTable bad{{"/index.html", "text/html", "hello world"}};
  bad.files[0].compressed = bad.files[0].compressed.first(2);  // truncated
  EXPECT_EQ(web::answer_app_request(bad.table, "/", "").status, 500);
}

TEST(PercentDecode, DecodesAndReplacesInvalidUtf8) {
  EXPECT_EQ(embedded::percent_decode("%2Fhome%2Fa%20b"), "/home/a b");
  EXPECT_EQ(embedded::percent_decode("100%"), "100%");
  EXPECT_EQ(embedded::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(embedded::percent_decode("a%FFb"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(embedded::percent_decode("%E4%B8%AD"), "中");
  EXPECT_EQ(embedded::percent_decode("%E4%B8"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // cut sequence
  EXPECT_EQ(embedded::percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(ByteRanges, ParsesAgainstTheResourceSize) {
  using K = web::RangeKind;
  struct Case {
    const char* header;
    std::uint64_t total;
    K kind;
    std::uint64_t start, end;
  } cases[] = {
      {"bytes=100-1099", 300000, K::Satisfiable, 100, 1099},
      {"bytes=0-", 10, K::Satisfiable, 0, 9},
      {"bytes=5-100", 10, K::Satisfiable, 5, 9},  // end clamped
      {"bytes=-10", 300000, K::Satisfiable, 299990, 299999},
      {"bytes=-50", 10, K::Satisfiable, 0, 9},
      {"bytes=9-9", 10, K::Satisfiable, 9, 9},
      {"bytes=0-1, 5-6", 10, K::Satisfiable, 0, 1},  // first of several
      {"BYTES=1-2", 10, K::Satisfiable, 1, 2},
      {"bytes=10-", 10, K::Unsatisfiable, 0, 0},
      {"bytes=999999-", 300000, K::Unsatisfiable, 0, 0},
      {"bytes=-0", 10, K::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, K::Unsatisfiable, 0, 0},
      {"bytes=5-1", 10, K::None, 0, 0},  // malformed: ignored
      {"bytes=a-b", 10, K::None, 0, 0},
      {"items=0-1", 10, K::None, 0, 0},
      {"bytes=", 10, K::None, 0, 0},
      {"bytes=-", 10, K::None, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = web::parse_range(c.header, c.total);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == K::Satisfiable) {
      EXPECT_EQ(r.range.start, c.start);
      EXPECT_EQ(r.range.end, c.end);
    }
  }
}

class AssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tz-asset-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    data = root / "com.tessaly.zoriv";
    for (const char* d : {"storyboard_videos/sub", "storyboard_images", "dev-character_refs", "outside"}) {
      fs::create_directories(data / d);
    }
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i % 251);
    write(data / "storyboard_videos/sub/clip.mp4", bytes);
    write(data / "dev-character_refs/a b.png", "png");
    write(data / "storyboard_images/still.png", "still");
    write(data / "app.db", "secret");
    write(data / "master.key", "0123456789abcdef0123456789abcdef");
    write(data / "storyboard_videos/empty.mp3", "");
    fs::create_symlink("../app.db", data / "storyboard_videos/db.mp4");
    fs::create_symlink(data / "storyboard_images", data / "storyboard_videos/images");
    fs::create_symlink("sub/clip.mp4", data / "storyboard_videos/alias.mp4");  // stays inside: fine
  }
  void TearDown() override { fs::remove_all(root); }
  static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

  web::Answer get(const std::string& rel, std::optional<std::string> range = {}, std::string method = "GET",
                  std::optional<std::string> origin = "app://main") {
    web::AssetRequest req;
    req.method = method;
    req.path = rel.starts_with("/") ? rel : (data / rel).string();
    req.range = range;
    req.origin = origin;
    return web::answer_asset_request(web::AssetScope::standard(data), req, "app://main");
  }
  static std::string body_of(const web::Answer& a) {
    if (!a.file) return a.body;
    std::ifstream in(*a.file, std::ios::binary);
    std::string s(a.length, '\0');
    in.seekg(static_cast<std::streamoff>(a.offset));
    in.read(s.data(), static_cast<std::streamsize>(a.length));
    return s;
  }

  fs::path root, data;
};

TEST_F(AssetTest, ScopeAllowsOnlyTheMediaFoldersOnTheCanonicalPath) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"storyboard_videos/sub/clip.mp4", 200},
      {"dev-character_refs/a b.png", 200},
      {"storyboard_videos/alias.mp4", 200},
      {"storyboard_images/still.png", 403},  // stills reach the page as data URLs only
      {"app.db", 403},
      {"master.key", 403},
      {"storyboard_videos/../app.db", 403},  // ".." is refused before anything is read
      {"storyboard_videos/sub/../../master.key", 403},
      {"storyboard_videos/db.mp4", 403},            // symlink out of the folder
      {"storyboard_videos/images/still.png", 403},  // symlinked folder out of the scope
      {"storyboard_videos/none.mp4", 404},
      {"storyboard_videos/sub", 404},  // a folder is not a file
      {"storyboard_videos", 403},      // the folder itself is not below itself
      {"/etc/passwd", 403},
      {"relative/path.mp4", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    web::AssetRequest req;
    req.path = c.path.starts_with("/") || c.path.starts_with("relative") ? c.path : (data / c.path).string();
    auto a = web::answer_asset_request(web::AssetScope::standard(data), req, "app://main");
    EXPECT_EQ(a.status, c.status);
    if (c.status != 200) {
      EXPECT_FALSE(a.file.has_value());
      EXPECT_EQ(body_of(a).find("secret"), std::string::npos);
    }
  }
}

TEST_F(AssetTest, RangesAnswer206And416) {
  auto whole = get("storyboard_videos/sub/clip.mp4");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "video/mp4");
  EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.header("Content-Length"), "3000");
  EXPECT_EQ(body_of(whole).size(), 3000u);

  auto part = get("storyboard_videos/sub/clip.mp4", "bytes=100-1099");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 100-1099/3000");
  EXPECT_EQ(part.header("Content-Length"), "1000");
  std::string bytes = body_of(part);
  ASSERT_EQ(bytes.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), (100 + i) % 251);

  auto tail = get("storyboard_videos/sub/clip.mp4", "bytes=-10");
  EXPECT_EQ(tail.header("Content-Range"), "bytes 2990-2999/3000");

  auto past = get("storyboard_videos/sub/clip.mp4", "bytes=999999-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.header("Content-Range"), "bytes */3000");
  EXPECT_FALSE(past.file.has_value());

  auto empty = get("storyboard_videos/empty.mp3", "bytes=0-");
  EXPECT_EQ(empty.status, 416);
  auto empty_whole = get("storyboard_videos/empty.mp3");
  EXPECT_EQ(empty_whole.status, 200);
  EXPECT_EQ(empty_whole.header("Content-Type"), "audio/mpeg");
  EXPECT_EQ(empty_whole.body_size(), 0u);

  auto bad = get("storyboard_videos/sub/clip.mp4", "bytes=zz");
  EXPECT_EQ(bad.status, 200);  // an unreadable Range is ignored
}

TEST_F(AssetTest, MethodsAndCors) {
  auto head = get("storyboard_videos/sub/clip.mp4", std::nullopt, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "3000");
  EXPECT_FALSE(head.file.has_value());
  EXPECT_EQ(head.body_size(), 0u);

  auto pre = get("storyboard_videos/sub/clip.mp4", std::nullopt, "OPTIONS");
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"), "Range");

  EXPECT_EQ(get("storyboard_videos/sub/clip.mp4", std::nullopt, "POST").status, 405);

  EXPECT_EQ(get("storyboard_videos/sub/clip.mp4").header("Access-Control-Allow-Origin"), "app://main");
  EXPECT_EQ(get("storyboard_videos/sub/clip.mp4", std::nullopt, "GET", "https://evil.example")
                .header("Access-Control-Allow-Origin"),
            "");
  EXPECT_EQ(get("storyboard_videos/sub/clip.mp4", "bytes=0-1").header("Access-Control-Expose-Headers"),
            "Content-Range, Content-Length, Accept-Ranges");
}

TEST(AssetUrl, PathFromUrlWithAndWithoutToken) {
  EXPECT_EQ(web::asset_path_from_url_path("/%2Fhome%2Fu%2Fa%20b.mp4", ""), "/home/u/a b.mp4");
  EXPECT_EQ(web::asset_path_from_url_path("/tok123/%2Fhome%2Fx.mp4", "tok123"), "/home/x.mp4");
  EXPECT_EQ(web::asset_path_from_url_path("/tok124/%2Fhome%2Fx.mp4", "tok123"), std::nullopt);
  EXPECT_EQ(web::asset_path_from_url_path("/tok12/%2Fhome%2Fx.mp4", "tok123"), std::nullopt);
  EXPECT_EQ(web::asset_path_from_url_path("/tok123", "tok123"), std::nullopt);
  EXPECT_EQ(web::asset_path_from_url_path("/x/%2Fa", "tok123"), std::nullopt);
}

TEST(AssetUrl, MimeTypesByExtension) {
  EXPECT_EQ(web::asset_mime("a.MP4"), "video/mp4");
  EXPECT_EQ(web::asset_mime("a.webm"), "video/webm");
  EXPECT_EQ(web::asset_mime("a.mp3"), "audio/mpeg");
  EXPECT_EQ(web::asset_mime("a.wav"), "audio/wav");
  EXPECT_EQ(web::asset_mime("a.png"), "image/png");
  EXPECT_EQ(web::asset_mime("noext"), "application/octet-stream");
  // A stored page or script is never handed to the page as something it could run.
  EXPECT_EQ(web::asset_mime("/d/imported_media/a.html"), "application/octet-stream");
  EXPECT_EQ(web::asset_mime("/d/imported_media/a.js"), "application/octet-stream");
  EXPECT_EQ(web::asset_mime("/d/imported_media/a.json"), "application/json");
}
