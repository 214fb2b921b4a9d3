// Covers drawn by the image provider: the prompt, both protocols end to end through the command, and the
// failures that must leave the work as it was.
#include "services/media/project_cover.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "database/project_store.hpp"
#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "services/app_state.hpp"
#include "shared/media_clock.hpp"
#include "services/providers/provider.hpp"
#include "support/files.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using nlohmann::ordered_json;
using testing::read_file;
using testing::stamped;
using testing::StateFixture;

// Runs generate_project_cover against a local fake provider and checks the requests it sends, the
// file it writes under project_covers and the path it stores on the work. The fixture joins a test
// state, the fake and a manual clock, so polling for minutes takes no real time. Prompts carry
// "fake:" directives that tell the fake how to answer, which lets one command reach each outcome.
// Failure tests then check that neither the folder nor the stored path changed.
std::string jpeg_bytes() {
  // After the four marker bytes each byte is its own offset modulo 251: offset 4 holds 4, offset
  // 251 holds 0. The 3000 bytes therefore show up a copy that was cut or shifted, which a constant
  // filler would not.
  std::string b = "\xFF\xD8\xFF\xE1";
  while (b.size() < 3000) b += static_cast<char>(b.size() % 251);
  return b;
}

// The clock is declared first and so destroyed last, after the state and the fake. The media code
// reaches it through a global pointer, which is why each test has to install it and take it out
// again.
class ProjectCover : public ::testing::Test {
 protected:
  void SetUp() override {
    set_media_clock(&clock_);
    served_ = f_.data_dir().parent_path() / "served.jpg";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the fake is told to serve the file.
    std::ofstream(served_, std::ios::binary) << jpeg_bytes();
    fake_.media().set_image_file(served_.string());
  }
  void TearDown() override { set_media_clock(nullptr); }

  std::int64_t add_work(const std::string& title, const std::string& genre, const std::string& summary = "") {
    auto r =
        f_.call("create_project", {{"input", {{"title", title}, {"genre", genre}, {"summary", summary}}}});
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns an id. If the call failed, the conversion below throws on the error object and
    // ends the test.
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value.get<std::int64_t>();
  }
  // Passing nullopt as the key makes a provider without one. A failed ASSERT in here leaves only
  // this helper; the calling test goes on.
  void add_image_provider(const std::string& endpoint, std::optional<std::string> key = "sk-cover-key-0001") {
    ApiProviderInput in{"图", endpoint, "img-model", "image", true, true, std::move(key), {}};
    ASSERT_TRUE(create_provider(*f_.state, in));
  }
  // The id must belong to an existing work, since the loaded value is dereferenced without a
  // check.
  std::optional<std::string> cover_of(std::int64_t id) {
    return load_project(f_.state->db, id).value()->cover_path;
  }
  // Opening a missing folder sets ec instead of throwing, so a folder that was never created
  // counts as 0, just like an empty one. Subfolders are counted as entries but not entered.
  std::size_t files_under(const char* folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(f_.data_dir() / folder, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
      ++n;
    return n;
  }

  ManualClock clock_;
  StateFixture f_;
  FakeProvider fake_;
  std::filesystem::path served_;
};

TEST(CoverPrompt, PiecesOnlyWhenNotBlank) {
  Project p;
  // The spaces must be gone inside the title marks, and the blank summary below must drop out
  // together with its comma.
  p.title = " 夜航 ";
  p.genre = "悬疑";
  p.summary = " ";
  EXPECT_EQ(build_cover_prompt(p),
            "竖版小说书籍封面插画，悬疑题材，作品《夜航》，氛围契合、构图精美、高质量插画，画面不含任何文字");
  p = Project{};
  EXPECT_EQ(build_cover_prompt(p), "竖版小说书籍封面插画，氛围契合、构图精美、高质量插画，画面不含任何文字");
  // A long summary goes in whole: the prompt builder does not shorten it.
  p.summary = std::string(3000, 'a');
  EXPECT_EQ(build_cover_prompt(p), "竖版小说书籍封面插画，" + std::string(3000, 'a') +
                                       "，氛围契合、构图精美、高质量插画，画面不含任何文字");
}

TEST_F(ProjectCover, OpenAiStyleCoverFromTheBuiltInPrompt) {
  const auto id = add_work("夜航", "悬疑");
  // The trailing slash must not be doubled when the request path is joined on; the path checked
  // below is /v1/images/generations.
  add_image_provider(fake_.url("/v1/"));
  // A prompt of blanks counts as none, so the built-in one is sent.
  auto r = f_.call("generate_project_cover", {{"projectId", id}, {"prompt", " \t "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string rel = r.value.get<std::string>();
  // The stored name ends in .png although the bytes are a JPEG: for a picture that comes inside
  // the reply, the extension is not taken from the content.
  EXPECT_TRUE(stamped(rel, "project_covers/" + std::to_string(id) + "_", ".png")) << rel;
  EXPECT_EQ(read_file(f_.data_dir() / rel), jpeg_bytes());
  EXPECT_EQ(cover_of(id), rel);

  const auto reqs = fake_.requests();
  // One request in all means the picture came in the reply itself, with no task to poll and no
  // download.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/images/generations");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-cover-key-0001");
  auto body = ordered_json::parse(reqs[0].body);
  std::vector<std::string> keys;
  // ordered_json keeps the keys as they were sent; the plain json type would sort them and hide
  // their order.
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "prompt", "image_size", "batch_size"}));
  EXPECT_EQ(body["model"], "img-model");
  EXPECT_EQ(body["image_size"], "720x1280");
  EXPECT_EQ(body["batch_size"], 1);
  EXPECT_EQ(body["prompt"],
            "竖版小说书籍封面插画，悬疑题材，作品《夜航》，氛围契合、构图精美、高质量插画，画面不含任何文字");
}

TEST_F(ProjectCover, DashScopeCoverTakesTheDownloadsExtension) {
  // The upper-case, long form of the extension has to end up as .jpg in the stored name.
  const auto served = f_.data_dir().parent_path() / "result.JPEG";
  std::ofstream(served, std::ios::binary) << jpeg_bytes();
  fake_.media().set_image_file(served.string());
  const auto id = add_work("夜航", "悬疑");
  // The capitals show that the protocol is recognised whatever the case, while the path is still
  // sent as it was configured.
  add_image_provider(fake_.url("/DashScope/api/v1"));
  // The directive makes the fake hand out the task id a/b?c. Unescaped, it would split the query
  // path and start a query string, so the poll must ask for a%2Fb%3Fc.
  auto r =
      f_.call("generate_project_cover", {{"projectId", id}, {"prompt", "  雨夜渡船 fake:taskid=a/b?c  "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string rel = r.value.get<std::string>();
  EXPECT_TRUE(stamped(rel, "project_covers/" + std::to_string(id) + "_", ".jpg")) << rel;
  EXPECT_EQ(read_file(f_.data_dir() / rel), jpeg_bytes());

  const auto reqs = fake_.requests();
  // Submit, one poll, then the download.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/DashScope/api/v1/services/aigc/text2image/image-synthesis");
  EXPECT_EQ(reqs[0].header("X-DashScope-Async"), "enable");
  EXPECT_EQ(
      reqs[0].body,
      R"({"input":{"prompt":"雨夜渡船 fake:taskid=a/b?c"},"model":"img-model","parameters":{"n":1,"size":"720*1280"}})");
  EXPECT_EQ(reqs[1].path, "/DashScope/api/v1/tasks/a%2Fb%3Fc");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sk-cover-key-0001");
  // The async header belongs to the submit alone.
  EXPECT_FALSE(reqs[1].header("X-DashScope-Async"));
  EXPECT_EQ(reqs[2].path, "/files/result.JPEG");
  EXPECT_EQ(reqs[2].query, "sig=1");
  // The download URL carries its own signature in the query, so the API key must not be sent along
  // with it.
  EXPECT_FALSE(reqs[2].header("Authorization"));
}

struct FailureCase {
  // Becomes the suffix of the test name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  const char* endpoint_path;
  std::string prompt;
  std::string message;
};

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second Test base
// next to the one ProjectCover already has.
class ProjectCoverFailure : public ProjectCover, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProjectCoverFailure, WritesNothingAndKeepsTheCover) {
  const auto& c = GetParam();
  const auto id = add_work("夜航", "悬疑");
  // Only the path is stored and no such file is made, so any entry found in the folder afterwards
  // was written by the failed run.
  ASSERT_TRUE(store_project_cover_path(f_.state->db, id, std::string("project_covers/old.png")));
  add_image_provider(fake_.url(c.endpoint_path));
  auto r = f_.call("generate_project_cover", {{"projectId", id}, {"prompt", c.prompt}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_EQ(r.value["message"], c.message);
  EXPECT_EQ(cover_of(id), "project_covers/old.png");
  EXPECT_EQ(files_under("project_covers"), 0u);
}

// Holds a balance word and a content word together. The balance message must win, and must be
// found whatever the case; "sensitive" alone with status 400 gives the content refusal instead.
const std::string kQuota = "Insufficient QUOTA, sensitive fake:status=400";

// Each row pairs a directive with the exact message the user sees. 401 has no advice of its own
// and keeps the plain form. The task that never ends runs out the manual clock, and 502x2 fails
// both the first download and its single retry.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectCoverFailure,
    ::testing::Values(
        FailureCase{"Quota400", "/v1", kQuota,
                    "出图失败（HTTP 400）：供应商余额不足，请充值后重试。原始响应：fake refusal: " + kQuota},
        FailureCase{"Missing404", "/v1", "fake:status=404",
                    "出图失败：模型「img-model」不存在或未开通。请到 设置 → 生图 "
                    "把模型改成你在服务商控制台已开通的模型 "
                    "ID（火山方舟 Seedream 带日期后缀，需与控制台「开通模型」一致）。原始响应 HTTP 404: fake "
                    "refusal: "
                    "fake:status=404"},
        FailureCase{"Plain401", "/v1", "fake:status=401", "出图 HTTP 401: fake refusal: fake:status=401"},
        FailureCase{
            "TooLarge413", "/v1", "fake:status=413",
            "出图失败（HTTP 413）：请求体过大（参考图过大），请压缩参考图后重试。原始响应：fake refusal: "
            "fake:status=413"},
        FailureCase{"Limited429", "/v1", "fake:status=429",
                    "出图失败（HTTP 429）：供应商限流，请稍后重试。原始响应：fake refusal: fake:status=429"},
        FailureCase{"TaskNeverEnds", "/dashscope/api/v1", "fake:polls=100000",
                    "文生图任务超时（>300s 未完成）"},
        FailureCase{"TaskFails", "/dashscope/api/v1", "坏 fake:taskfail", "文生图任务失败: 坏 fake:taskfail"},
        FailureCase{"DownloadFailsTwice", "/v1", "fake:url fake:dl=502x2", "下载出图结果 HTTP 502"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectCover, ARunningTaskIsAskedExactlyOneHundredTimes) {
  const auto id = add_work("夜航", "悬疑");
  add_image_provider(fake_.url("/dashscope"));
  auto r = f_.call("generate_project_cover", {{"projectId", id}, {"prompt", "fake:polls=100000"}});
  ASSERT_FALSE(r.ok);
  std::size_t queries = 0;
  // The submit is a POST, so counting the GETs counts the status queries; each true adds 1.
  for (const auto& q : fake_.requests()) queries += q.method == "GET";
  EXPECT_EQ(queries, 100u);
  // One sleep for each query: 100 waits of 3 seconds make up the 300 seconds named in the timeout
  // message.
  EXPECT_EQ(clock_.sleeps().size(), 100u);
  EXPECT_EQ(clock_.sleeps().front(), std::chrono::seconds(3));
}

TEST_F(ProjectCover, AFileResultIsRefusedAndARetriedDownloadSucceeds) {
  const auto id = add_work("夜航", "悬疑");
  add_image_provider(fake_.url("/v1"));
  const auto real_png = f_.data_dir().parent_path() / "real.png";
  std::ofstream(real_png, std::ios::binary) << fake::builtin_png();
  auto r = f_.call("generate_project_cover",
                   {{"projectId", id}, {"prompt", "fake:result=file://" + real_png.string()}});
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.value["message"].get<std::string>().starts_with("下载出图结果失败: ")) << r.value.dump();
  EXPECT_EQ(cover_of(id), std::nullopt);
  EXPECT_EQ(files_under("project_covers"), 0u);

  // One 502, then success: the retry has to rescue the cover.
  r = f_.call("generate_project_cover", {{"projectId", id}, {"prompt", "fake:url fake:dl=502x1"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  std::size_t downloads = 0;
  for (const auto& q : fake_.requests()) downloads += q.path.starts_with("/files/");
  EXPECT_EQ(downloads, 2u);
  EXPECT_TRUE(r.value.get<std::string>().ends_with(".jpg"));
  EXPECT_EQ(read_file(f_.data_dir() / r.value.get<std::string>()), jpeg_bytes());
  EXPECT_EQ(cover_of(id), r.value.get<std::string>());
}

TEST_F(ProjectCover, RefusedBeforeAnyRequest) {
  // No provider exists yet either, so this answer shows that the work is looked up first.
  auto r = f_.call("generate_project_cover", {{"projectId", 404}});
  EXPECT_EQ(r.value.dump(), R"({"code":"NOT_FOUND","message":"未找到: 作品 '404' 不存在"})");
  const auto id = add_work("夜航", "悬疑");
  r = f_.call("generate_project_cover", {{"projectId", id}});
  EXPECT_EQ(
      r.value.dump(),
      R"({"code":"PROVIDER_NOT_CONFIGURED","message":"尚未配置生图供应商，请在 设置 → 生图 添加并启用","kind":"image"})");
  // The endpoint is blank and the key is missing; the endpoint is what gets reported.
  add_image_provider(" ", std::nullopt);
  r = f_.call("generate_project_cover", {{"projectId", id}});
  EXPECT_EQ(r.value["message"], "生图供应商未配置端点，请在 设置 → 生图 补全");
  EXPECT_EQ(r.value["kind"], "image");
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST_F(ProjectCover, AWriteFailureIsIoAndStoresNothing) {
  const auto id = add_work("夜航", "悬疑");
  add_image_provider(fake_.url("/v1"));
  // A plain file with the folder's name makes creating the folder fail on any platform and for any
  // user, which changed permissions would not. The picture has been drawn by then, so this fails
  // at the write.
  std::ofstream(f_.data_dir() / "project_covers") << "a file where the folder goes";
  auto r = f_.call("generate_project_cover", {{"projectId", id}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "IO_ERROR");
  // The path is stored only after the file is written, so no work points at a cover that is not
  // there.
  EXPECT_EQ(cover_of(id), std::nullopt);
}

}  // namespace
}  // namespace tz
