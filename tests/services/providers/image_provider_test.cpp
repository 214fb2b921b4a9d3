// The image provider client: request bodies and addresses, the lenient answer readers, the refusal texts,
// the sniffer, and both protocols against the fake provider.
#include "services/providers/image_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "shared/clock.hpp"
#include "support/hostile_pictures.hpp"
#include "support/temp_dir.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;

// Starts with a JPEG signature and fills up with letters. It isn't decodable, but the default 2000
// bytes get past the sniffer's check for content that is too short.
std::string jpeg_bytes(std::size_t n = 2000) {
  std::string b = "\xFF\xD8\xFF\xE0";
  while (b.size() < n) b += static_cast<char>('a' + b.size() % 26);
  return b;
}

// No protocol is passed in: the endpoint text decides which one the client speaks, so tests choose
// it through the address.
ImageClient client_for(const std::string& endpoint, std::string key = "sk-test-key-123456") {
  return build_image_client({endpoint, "m-1", std::move(key)});
}

ImageOptions prompt_options(std::string prompt) {
  ImageOptions o = default_image_options();
  o.prompt = std::move(prompt);
  return o;
}

// ---- request building ----

struct BodyCase {
  // One set of options with the exact body expected from each protocol.
  const char* name;
  ImageOptions options;
  const char* openai;
  const char* dashscope;
};

// The size is left at its default, which is why the expected bodies show 720x1280 or 720*1280.
ImageOptions make(std::optional<std::int64_t> seed, std::string neg, std::vector<std::string> refs) {
  ImageOptions o = default_image_options();
  o.prompt = "p";
  o.seed = seed;
  o.negative_prompt = std::move(neg);
  o.ref_images = std::move(refs);
  return o;
}

class ImageRequestBody : public ::testing::TestWithParam<BodyCase> {};

// Bodies are compared as text, so a changed key order fails even if the JSON means the same. The
// DashScope body has its keys in alphabetical order; the other has an order of its own, starting
// with model and prompt.
TEST_P(ImageRequestBody, KeysInOrderOnlyWhatIsSet) {
  const auto& c = GetParam();
  EXPECT_EQ(openai_image_request_body("m", c.options), c.openai);
  EXPECT_EQ(dashscope_submit_body("m", c.options), c.dashscope);
}

// Unset options leave no key behind. In the OpenAI body one reference picture is a plain string
// and two become an array; the DashScope body carries no reference pictures at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRequestBody,
    ::testing::Values(
        BodyCase{"Bare", make({}, "", {}),
                 R"({"model":"m","prompt":"p","image_size":"720x1280","batch_size":1})",
                 R"({"input":{"prompt":"p"},"model":"m","parameters":{"n":1,"size":"720*1280"}})"},
        BodyCase{
            "OneRefNegativeSeed", make(-5, "丑", {"data:image/png;base64,AA=="}),
            R"({"model":"m","prompt":"p","negative_prompt":"丑","image_size":"720x1280","batch_size":1,)"
            R"("seed":-5,"image":"data:image/png;base64,AA=="})",
            R"({"input":{"negative_prompt":"丑","prompt":"p"},"model":"m","parameters":{"n":1,"seed":-5,)"
            R"("size":"720*1280"}})"},
        BodyCase{
            "TwoRefs", make({}, "", {"data:a", "data:b"}),
            R"({"model":"m","prompt":"p","image_size":"720x1280","batch_size":1,"image":["data:a","data:b"]})",
            R"({"input":{"prompt":"p"},"model":"m","parameters":{"n":1,"size":"720*1280"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImageProvider, SizeLettersBecomeAsterisksAndUrlsLoseTrailingSlashes) {
  ImageOptions o = make({}, "", {});
  // Upper and lower case x are both replaced wherever they stand, even the stray one at the end:
  // 1024X768x gives 1024*768*.
  o.size = "1024X768x";
  EXPECT_EQ(dashscope_submit_body("m", o),
            R"({"input":{"prompt":"p"},"model":"m","parameters":{"n":1,"size":"1024*768*"}})");
  EXPECT_EQ(openai_images_url("https://h/v1/"), "https://h/v1/images/generations");
  EXPECT_EQ(openai_images_url("https://h/v1///"), "https://h/v1/images/generations");
  // An address that already ends in the images path doesn't get it appended a second time.
  EXPECT_EQ(openai_images_url("https://h/v1/images/generations/"), "https://h/v1/images/generations");
  // The match ignores case but needs the word unbroken: Dash-SCOPE with its hyphen doesn't count,
  // DashScope does.
  EXPECT_TRUE(client_for("https://Dash-SCOPE.x").is_dashscope == false);
  EXPECT_TRUE(client_for("https://x.DashScope.aliyuncs.com/api/v1").is_dashscope);
}

// ---- answer readers ----

TEST(ImageProvider, AnswerReadersAreLenientAboutPresenceStrictAboutTypes) {
  // A null counts as absent for data, url and seed, and unknown keys such as x and id are ignored.
  auto ok = read_image_response(
      R"({"data":null,"images":[{"url":null,"b64_json":"QQ==","x":1}],"seed":null,"id":7})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->data.empty());
  ASSERT_EQ(ok->images.size(), 1u);
  EXPECT_EQ(ok->images[0].b64_json, "QQ==");
  EXPECT_FALSE(ok->images[0].url);
  EXPECT_FALSE(ok->seed);
  EXPECT_TRUE(read_image_response("{}"));

  // A key may be missing, but one with the wrong type fails the whole answer. 18446744073709551615
  // is 2^64 - 1 and doesn't fit a signed 64-bit seed; a repeated key is refused too.
  for (const char* bad :
       {R"({"data":{}})", R"({"seed":1.5})", R"({"seed":"7"})", R"({"seed":18446744073709551615})",
        R"({"data":[{"url":3}]})", "not json", R"({"data":[],"data":[]})"}) {
    EXPECT_FALSE(read_image_response(bad)) << bad;
  }
  // The lowest signed 64-bit value must come through exactly, without a detour through a
  // floating-point number.
  auto seed = read_image_response(R"({"seed":-9223372036854775808})");
  ASSERT_TRUE(seed);
  EXPECT_EQ(seed->seed, std::numeric_limits<std::int64_t>::min());

  auto dash = read_dash_image_response(
      R"({"output":{"task_id":"t","task_status":"SUCCEEDED","results":[{"code":"x"},{"url":"u"}]},"message":null})");
  ASSERT_TRUE(dash) << dash.error();
  EXPECT_EQ(dash->output.task_id, "t");
  ASSERT_EQ(dash->output.result_urls.size(), 2u);
  // A result without a url keeps its place as an empty entry, so the list still has two elements
  // and the usable address is the second.
  EXPECT_FALSE(dash->output.result_urls[0]);
  EXPECT_EQ(dash->output.result_urls[1], "u");
  auto empty = read_dash_image_response(R"({"output":null})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->output.task_id);
  EXPECT_FALSE(read_dash_image_response(R"({"output":{"results":"x"}})"));
  EXPECT_FALSE(read_dash_image_response(R"({"output":{"task_id":5}})"));
}

// ---- refusals ----

struct RefusalCase {
  // The name becomes the suffix of the test name, so it may hold only letters, digits and
  // underscores and must be unique.
  const char* name;
  int status;
  std::string text;
  std::string expected;
};

class ImageRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusal, ExplainsByStatusAndWords) {
  const auto& c = GetParam();
  EXPECT_EQ(explain_image_refusal(c.status, c.text, "seedream-x"), c.expected);
}

// Ends right before the status number; each case appends its own, as in 404: quota.
const std::string kMissingModel =
    "出图失败：模型「seedream-x」不存在或未开通。请到 设置 → 生图 把模型改成你在服务商控制台已开通的模型 "
    "ID（火山方舟 Seedream 带日期后缀，需与控制台「开通模型」一致）。原始响应 HTTP ";
const std::string kBalance = "供应商余额不足，请充值后重试";
const std::string kContent =
    "该出图请求被供应商拒绝（通常是内容安全审核：提示词/参考图含露肤、暴力、政治等敏感元素）。建议：① "
    "调整提示词与参考图重试；② 或改用其他生图供应商（如火山方舟）";
const std::string kBalanceOrRight = "供应商余额不足或无权调用该模型，请充值 / 确认该 Key 已开通此生图模型";

// Builds the common frame of the hinted refusals: status, advice, then the provider's raw text.
// Texts for a missing model or a plain HTTP error have other frames.
std::string hinted(int status, const std::string& hint, const std::string& text) {
  return "出图失败（HTTP " + std::to_string(status) + "）：" + hint + "。原始响应：" + text;
}

// The order of the checks matters where a text fits several rules. Status 404 means a missing
// model even if the text says quota, and at status 400 quota words win over sensitive ones. Quota
// and sensitive match in any case, while Not Found needs its capitals. The long texts show two
// limits: a plain HTTP error keeps 300 characters and a hinted one 200, each followed by an
// ellipsis when cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRefusal,
    ::testing::Values(
        RefusalCase{"NotFoundAnyText", 404, "quota", kMissingModel + "404: quota"},
        RefusalCase{"InvalidEndpointOrModel", 400, "InvalidEndpointOrModel.x",
                    kMissingModel + "400: InvalidEndpointOrModel.x"},
        RefusalCase{"ModelNotFoundWords", 400, "model Not Found", kMissingModel + "400: model Not Found"},
        RefusalCase{"ModelNotFoundIsCaseSensitive", 400, "model not found",
                    hinted(400, "出图被供应商拒绝（参数或内容不被接受）。建议调整提示词/尺寸或换供应商重试",
                           "model not found")},
        RefusalCase{"QuotaBeatsSensitive", 400, "Insufficient QUOTA, sensitive",
                    hinted(400, kBalance, "Insufficient QUOTA, sensitive")},
        RefusalCase{"BalanceInChinese", 400, "余额不足", hinted(400, kBalance, "余额不足")},
        RefusalCase{"Sensitive", 400, "Content SENSITIVE", hinted(400, kContent, "Content SENSITIVE")},
        RefusalCase{"ReviewInChinese", 400, "审核未通过", hinted(400, kContent, "审核未通过")},
        RefusalCase{"UpstreamStatus", 400, "Upstream returned status 500",
                    hinted(400, kContent, "Upstream returned status 500")},
        RefusalCase{"Plain401", 401, "bad key", "出图 HTTP 401: bad key"},
        RefusalCase{"Balance401", 401, "quota", hinted(401, kBalanceOrRight, "quota")},
        RefusalCase{"Forbidden", 403, "no",
                    hinted(403, "无权调用该生图模型（Key 未开通或越权），请在供应商后台确认权限", "no")},
        RefusalCase{"ForbiddenBalance", 403, "insufficient", hinted(403, kBalanceOrRight, "insufficient")},
        RefusalCase{"TooLarge", 413, "", hinted(413, "请求体过大（参考图过大），请压缩参考图后重试", "")},
        RefusalCase{"RateLimited", 429, "slow", hinted(429, "供应商限流，请稍后重试", "slow")},
        RefusalCase{"ServerErrorCutAt300", 500, std::string(301, 'e'),
                    "出图 HTTP 500: " + std::string(300, 'e') + "…"},
        RefusalCase{"HintCutAt200", 429, std::string(201, 'e'),
                    hinted(429, "供应商限流，请稍后重试", std::string(200, 'e') + "…")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- sniffer and extensions ----

TEST(ImageProvider, SnifferNamesEmptyShortAndForeignContent) {
  auto empty = sniff_image_type("", "L");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "出图失败：L返回了空内容（0 字节）。通常是供应商内容审核拦截、额度异常或中转站回源失败。建议：① "
            "调整提示词/参考图重试；② 或改用其他生图供应商");
  // Four signature bytes and 1019 more make 1023. The length check comes before the signature, so
  // a proper PNG start doesn't help.
  auto short_png = sniff_image_type("\x89PNG" + std::string(1019, 'x'), "L");
  ASSERT_FALSE(short_png);
  EXPECT_EQ(
      short_png.error().display(),
      "出图失败：L返回的内容只有 1023 字节，不是有效图片（通常是错误页或占位内容）。请重试或更换生图供应商");
  // 40 three-byte characters and a cut one: the head is read as UTF-8 and cut to 120 characters.
  std::string page;
  // Fifty characters of three bytes are 150 bytes; filling up to 1100 gets the page past the
  // length check, so it is judged by its content.
  for (int i = 0; i < 50; ++i) page += "错";
  page.resize(1100, '<');
  auto foreign = sniff_image_type(page, "L");
  ASSERT_FALSE(foreign);
  std::string head;
  // Forty characters of three bytes make 120 bytes, so the quoted head ends there although the
  // page has ten more of them.
  for (int i = 0; i < 40; ++i) head += "错";
  EXPECT_EQ(foreign.error().display(),
            "出图失败：L返回的内容不是有效图片格式（非 PNG/JPEG/WEBP）。内容开头：" + head);
  const std::string pad(1100, '\0');
  // A signature followed by zero bytes is accepted, so content with no readable picture header
  // passes. The four dots after RIFF stand where a WebP file has its size, which isn't compared.
  for (std::string sig : {std::string("\x89PNG"), std::string("\xFF\xD8\xFF"), std::string("RIFF....WEBP"),
                          std::string("GIF8"), std::string("BM")}) {
    EXPECT_TRUE(sniff_image_type(sig + pad, "L")) << sig;
  }
  EXPECT_EQ(to_command_error(foreign.error()).code, "INTERNAL");
}

// A picture whose header claims more than anyone should decode is refused where it comes in.
TEST(ImageProvider, SnifferRefusesAPictureWhoseHeaderLies) {
  // The added zero bytes keep the JPEG and WebP samples from being refused as too short, so that
  // the claimed dimensions are what gets them refused.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"PNG", testing::lying_png(16000, 16000)},
           {"JPEG", testing::lying_jpeg(16000, 16000) + std::string(1024, '\0')},
           {"WebP", testing::lying_webp(16383, 16383) + std::string(1024, '\0')}}) {
    auto r = sniff_image_type(bytes, "L");
    ASSERT_FALSE(r) << name;
    // The prefix stops after the first digit, which 16000 and 16383 share, so one check serves all
    // three formats.
    EXPECT_TRUE(r.error().display().starts_with("出图失败：L返回的图片无法使用：图片尺寸 1")) << r.error().display();
  }
  // The counterpart: an honest small JPEG with the same padding passes, so the padding isn't the
  // cause of the refusals above.
  EXPECT_TRUE(sniff_image_type(testing::small_jpeg(64, false) + std::string(1024, '\0'), "L"));
}

TEST(ImageProvider, DownloadExtensionByPathThenContentType) {
  // The extension comes from the path, in any case and with jpeg shortened to jpg. The query is
  // ignored, so the .png in it has no say.
  EXPECT_EQ(image_download_extension("https://h/a/B.JPEG?x=.png", ""), "jpg");
  // A known extension in the path wins over the content type.
  EXPECT_EQ(image_download_extension("https://h/a.jpg", "image/png"), "jpg");
  EXPECT_EQ(image_download_extension("https://h/a.WebP", ""), "webp");
  EXPECT_EQ(image_download_extension("https://h/a?f=x.png", "image/webp"), "webp");
  EXPECT_EQ(image_download_extension("https://h/a", "image/jpeg"), "jpg");
  // The content type is used when the path has no extension. Its parameters don't count, so webp
  // after the semicolon changes nothing; with neither source the answer is png.
  EXPECT_EQ(image_download_extension("https://h/a", "image/png; x=webp"), "png");
  EXPECT_EQ(image_download_extension("https://h/a", ""), "png");
}

// ---- against the fake ----

class ImageProviderFake : public ::testing::Test {
 protected:
  // With the manual clock, pauses are recorded instead of waited for, so tests can check them and
  // still run fast.
  void SetUp() override { set_app_clock(&clock_); }
  // The clock is a member of the fixture, so the global pointer must be cleared before the fixture
  // is destroyed.
  void TearDown() override { set_app_clock(nullptr); }
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    auto p = tmp_.path() / name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  ManualClock clock_;
  testing::TempDir tmp_;
  FakeProvider fake_;
};

TEST_F(ImageProviderFake, InlineJpegIsPngWithTheAnswersSeed) {
  fake_.media().set_image_file(write_file("served.jpg", jpeg_bytes()).string());
  auto r = text_to_image(client_for(fake_.url("/x/v1/")), prompt_options("山"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->bytes, jpeg_bytes());
  // An inline picture is labelled png whatever its bytes are; these are JPEG. With no address to
  // look at, the extension isn't taken from the content.
  EXPECT_EQ(r->ext, "png");
  // No seed was asked for, so the 7 comes from the provider's answer.
  EXPECT_EQ(r->seed, 7);
  const auto req = fake_.requests().at(0);
  EXPECT_EQ(req.path, "/x/v1/images/generations");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-test-key-123456");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST_F(ImageProviderFake, InlineContentMustBeAPicture) {
  // 668 base64 characters decode to 668 / 4 * 3 = 501 bytes, the number in the expected text.
  // Inline content goes through the same sniffer as a download, with a label that names its
  // source.
  fake_.push("POST /images/generations",
             Reply::json(200, R"({"data":[{"b64_json":")" + std::string(668, 'A') + R"("}]})"));
  auto r = text_to_image(client_for(fake_.base_url()), prompt_options("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "出图失败：供应商内联返回(b64_json)返回的内容只有 501 "
            "字节，不是有效图片（通常是错误页或占位内容）。请重试或更换生图供应商");
  fake_.push("POST /images/generations", Reply::json(200, R"({"data":[{"b64_json":"@@"}]})"));
  r = text_to_image(client_for(fake_.base_url()), prompt_options("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("图片 base64 解码失败: ")) << r.error().display();
  // The three answers are queued and used up in this order, one by each of the three calls below.
  for (const char* answer : {R"({"data":[],"images":[]})", R"({"data":[{}]})", R"({"data":[})"}) {
    fake_.push("POST /images/generations", Reply::json(200, answer));
  }
  EXPECT_TRUE(text_to_image(client_for(fake_.base_url()), prompt_options("x"))
                  .error()
                  .display()
                  .starts_with("出图失败：供应商返回成功但未给出图片"));
  // An entry is present but has neither an address nor inline data, which gets another text than
  // the empty lists before it.
  EXPECT_EQ(text_to_image(client_for(fake_.base_url()), prompt_options("x")).error().display(),
            "出图响应缺少图片 URL");
  // The closing brace where an array element should start is the tenth character, hence column 10.
  EXPECT_EQ(text_to_image(client_for(fake_.base_url()), prompt_options("x")).error().display(),
            "解析出图响应失败: expected value at line 1 column 10");
}

TEST_F(ImageProviderFake, UrlAnswerIsDownloadedWithoutCredentialsAndRetriedOnce) {
  fake_.media().set_image_file(write_file("pic.JPEG", jpeg_bytes()).string());
  testing::WarnLog log("tessaly_zoriv_lib::services::ai::image_provider");
  // Words starting with fake: in the prompt steer the fake provider. Here it answers with an
  // address and fails the first download with 502.
  auto r = text_to_image(client_for(fake_.base_url()), prompt_options("fake:url fake:dl=502x1"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->ext, "jpg");
  EXPECT_EQ(r->bytes, jpeg_bytes());
  const auto reqs = fake_.requests();
  // One generation request, the failed download and its repeat. The generation itself isn't sent
  // again, as that would make a second picture.
  ASSERT_EQ(reqs.size(), 3u);
  for (int i : {1, 2}) {
    EXPECT_EQ(reqs[i].path, "/files/pic.JPEG");
    EXPECT_EQ(reqs[i].query, "sig=1");
    // The picture's address comes from the answer and may lie on another host, so the key must not
    // go along.
    EXPECT_FALSE(reqs[i].header("Authorization"));
  }
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"下载出图结果下载失败，重试第 1 次（图已生成，重试不重复计费）"});
  EXPECT_EQ(clock_.sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});

  // Failing twice answers the second failure.
  r = text_to_image(client_for(fake_.base_url()), prompt_options("fake:url fake:dl=503"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "下载出图结果 HTTP 503");
}

TEST_F(ImageProviderFake, AFileAddressIsRefusedNeverRead) {
  // A real picture behind a file:// address: the client speaks only http and https.
  const auto local = write_file("real.png", "\x89PNG" + std::string(2000, 'p'));
  auto r =
      text_to_image(client_for(fake_.base_url()), prompt_options("fake:result=file://" + local.string()));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("下载出图结果失败: ")) << r.error().display();
  // A redirect from an http address to a file is refused the same way.
  fake_.set_sticky("/elsewhere.png", Reply::redirect(302, "file://" + local.string()));
  r = text_to_image(client_for(fake_.base_url()),
                    prompt_options("fake:result=" + fake_.url("/elsewhere.png")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("下载出图结果失败: ")) << r.error().display();
}

TEST_F(ImageProviderFake, RefusalsAreExplainedWithTheKeyMasked) {
  auto r =
      text_to_image(client_for(fake_.base_url()), prompt_options("fake:status=401 key sk-test-key-123456"));
  ASSERT_FALSE(r);
  // The fake repeats the prompt in its refusal, which contains the key; the error text must show
  // stars in its place.
  EXPECT_EQ(r.error().display(), "出图 HTTP 401: fake refusal: fake:status=401 key ***");
  // Nothing is expected to listen on port 1, so this ends as a connection failure and not as an
  // HTTP status.
  auto refused = client_for("http://127.0.0.1:1/v1");
  r = text_to_image(refused, prompt_options("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("出图请求失败: 连接失败")) << r.error().display();
}

TEST_F(ImageProviderFake, DashScopeTaskWithAnOddIdIsPolledByItsEncodedId) {
  fake_.media().set_image_file(write_file("r.JPEG", jpeg_bytes()).string());
  // The id holds a slash and a question mark. Unencoded, they would split the path and start a
  // query; encoded, the id stays one path segment, a%2Fb%3Fc.
  ImageOptions o = prompt_options("夜 fake:taskid=a/b?c fake:polls=2");
  o.seed = 42;
  o.ref_images = {"data:image/png;base64,AA=="};
  auto r = text_to_image(client_for(fake_.url("/DashScope/api/v1/")), o);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->ext, "jpg");
  // The result carries the seed that was asked for.
  EXPECT_EQ(r->seed, 42);
  const auto reqs = fake_.requests();
  // One submission, three queries (two still running and one finished) and one download.
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0].path, "/DashScope/api/v1/services/aigc/text2image/image-synthesis");
  EXPECT_EQ(reqs[0].header("X-DashScope-Async"), "enable");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-test-key-123456");
  EXPECT_EQ(
      reqs[0].body,
      R"({"input":{"prompt":"夜 fake:taskid=a/b?c fake:polls=2"},"model":"m-1","parameters":{"n":1,"seed":42,)"
      R"("size":"720*1280"}})");
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].path, "/DashScope/api/v1/tasks/a%2Fb%3Fc");
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer sk-test-key-123456");
    EXPECT_FALSE(reqs[i].header("X-DashScope-Async"));
  }
  EXPECT_EQ(reqs[4].path, "/files/r.JPEG");
  // The key goes along with the submission and the queries but, as with the other protocol, not
  // with the download.
  EXPECT_FALSE(reqs[4].header("Authorization"));
  // A pause of 3 s after each running answer, none after the last.
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<std::chrono::milliseconds>{std::chrono::seconds(3), std::chrono::seconds(3)}));
}

TEST_F(ImageProviderFake, DashScopeTaskEnds) {
  const auto dash = client_for(fake_.url("/dashscope"));
  // Running forever: 100 queries, a pause after each, then the time-out text.
  auto r = text_to_image(dash, prompt_options("fake:polls=1000"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "文生图任务超时（>300s 未完成）");
  // One submission and 100 queries. At 3 s a pause that is the 300 s named in the time-out text,
  // and the manual clock lets it pass at once.
  EXPECT_EQ(fake_.request_count(), 101u);
  EXPECT_EQ(clock_.sleeps().size(), 100u);

  fake_.reset();
  r = text_to_image(dash, prompt_options("被拒 fake:taskfail"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "文生图任务失败: 被拒 fake:taskfail");

  fake_.push("POST /dashscope/services/aigc/text2image/image-synthesis",
             Reply::json(200, R"({"output":{"task_id":"t1"}})"));
  // A cancelled task ends the polling like a failed one; without a message the reason reads as
  // unknown.
  fake_.push("GET /dashscope/tasks/t1", Reply::json(200, R"({"output":{"task_status":"CANCELED"}})"));
  r = text_to_image(dash, prompt_options("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "文生图任务失败: 未知原因");

  // An empty task id counts as missing. The answer's message is appended when there is one, and
  // the next case shows the text without it.
  fake_.push("POST /dashscope/services/aigc/text2image/image-synthesis",
             Reply::json(200, R"({"output":{"task_id":""},"message":"Arrearage"})"));
  EXPECT_EQ(text_to_image(dash, prompt_options("x")).error().display(),
            "文生图任务创建未返回 task_id: Arrearage");
  fake_.push("POST /dashscope/services/aigc/text2image/image-synthesis", Reply::json(200, R"({})"));
  EXPECT_EQ(text_to_image(dash, prompt_options("x")).error().display(), "文生图任务创建未返回 task_id");

  // An empty address counts as missing too, even though the task is reported as succeeded.
  fake_.push("POST /dashscope/services/aigc/text2image/image-synthesis",
             Reply::json(200, R"({"output":{"task_id":"t2"}})"));
  fake_.push("GET /dashscope/tasks/t2",
             Reply::json(200, R"({"output":{"task_status":"SUCCEEDED","results":[{"url":""}]}})"));
  EXPECT_EQ(text_to_image(dash, prompt_options("x")).error().display(), "文生图成功但未返回图片 URL");

  fake_.push("POST /dashscope/services/aigc/text2image/image-synthesis",
             Reply::json(200, R"({"output":{"task_id":"t3"}})"));
  // A failed query ends the call at once instead of being polled again, and its text is cut to 300
  // characters.
  fake_.push("GET /dashscope/tasks/t3", Reply::text(500, std::string(301, 'z')));
  EXPECT_EQ(text_to_image(dash, prompt_options("x")).error().display(),
            "文生图查询 HTTP 500: " + std::string(300, 'z') + "…");
  EXPECT_EQ(text_to_image(dash, prompt_options("fake:status=400 no")).error().display(),
            "文生图提交 HTTP 400: fake refusal: fake:status=400 no");
  EXPECT_TRUE(text_to_image(client_for("http://127.0.0.1:1/dashscope"), prompt_options("x"))
                  .error()
                  .display()
                  .starts_with("提交文生图任务失败: 连接失败"));
}

TEST_F(ImageProviderFake, AStopCheckAbandonsTheCallInFlight) {
  // Goes back to the default clock, because this part cancels a request during a real delay.
  set_app_clock(nullptr);
  std::atomic<bool> stop{false};
  ImageCallControl control;
  control.stop = [&] { return stop.load(); };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = text_to_image(client_for(fake_.base_url()), prompt_options("fake:delay=10000"), control);
  // Joined before the first assertion: a failing ASSERT leaves the function, and destroying a
  // thread that is still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::Cancelled));
  // The fake would hold its answer for 10 s, so returning within 5 shows that the request was
  // dropped, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // hang guard, not a timing

  // A wait between polls ends at once too.
  ManualClock manual;
  // The clock can also be given per call, so the pauses of this polling run don't take real time.
  control.clock = &manual;
  stop = false;
  int polls = 0;
  // Counts calls of the stop check, not queries. The first four answer false (0 to 3) and the
  // fifth is true, so the call starts normally and is cancelled on the way.
  control.stop = [&] { return polls++ > 3; };
  r = text_to_image(client_for(fake_.url("/dashscope")), prompt_options("fake:polls=1000"), control);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(AppError::Kind::Cancelled));
}

}  // namespace
}  // namespace tz
