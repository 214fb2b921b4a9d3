// The six video families on the wire: family choice, URLs, bodies in byte order, every answer reader's
// cases, the refusal advice, and the relay's first-frame re-encoding with real codecs.
#include "services/providers/video_provider.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <variant>

#include "fake_provider.hpp"
#include "platform/image_codec.hpp"
#include "services/providers/probe.hpp"
#include "shared/base64.hpp"
#include "support/hostile_pictures.hpp"
#include "support/temp_dir.hpp"

namespace tz {
namespace {

// Flattens a poll result into one line so the tables below can compare errors, the running state,
// a URL and a failure text as plain strings. The last line takes VideoFailed without asking first,
// so a further alternative in the variant would make std::get throw here.
std::string describe(const Result<VideoPollStatus>& r) {
  if (!r) return "error: " + r.error().display();
  if (std::holds_alternative<VideoRunning>(*r)) return "running";
  if (auto* s = std::get_if<VideoSucceeded>(&*r)) return "ok: " + s->url;
  return "failed: " + std::get<VideoFailed>(*r).message;
}
// The same flattening for readers that return a bare string. read_minimax_file goes through it
// too, so the "id: " prefix there stands in front of a download URL.
std::string describe(const Result<std::string>& r) {
  return r ? "id: " + *r : "error: " + r.error().display();
}

TEST(VideoFamilies, ChoiceAndLastFrameSupport) {
  struct Case {
    const char* endpoint;
    const char* extra;
    VideoFamily family;
    bool last_frame;
  };
  // The host is matched without regard to case and wins over the extra settings: the second row
  // asks for newapi and still gets DashScope. The video_api value itself is case-sensitive, as
  // "NewApi" falls through to content tasks. Extra text that is not JSON counts as no setting and
  // is no error.
  const Case cases[] = {
      {"https://api.minimaxi.com/v1", "{}", VideoFamily::MiniMax, true},
      {"https://DashScope.aliyuncs.com/api/v1", R"({"video_api":"newapi"})", VideoFamily::DashScope, false},
      {"https://open.bigmodel.cn/api/paas/v4", "{}", VideoFamily::Zhipu, true},
      {"https://zhipu.example/v4", "{}", VideoFamily::Zhipu, true},
      {"https://api.SiliconFlow.cn/v1", "{}", VideoFamily::SiliconFlow, false},
      {"https://relay.example/v1", R"({"video_api":"newapi"})", VideoFamily::NewApi, false},
      {"https://api.orvanta.ai/v1", "not json", VideoFamily::NewApi, false},
      {"https://relay.example/v1", R"({"video_api":"NewApi"})", VideoFamily::ContentTasks, true},
      {"https://ark.example/api/v3", "not json", VideoFamily::ContentTasks, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_video_family(c.endpoint, c.extra), c.family) << c.endpoint;
    EXPECT_EQ(supports_first_last_frame(c.endpoint, c.extra), c.last_frame) << c.endpoint;
  }
}

TEST(VideoFamilies, UrlsAndRelayFrameSizes) {
  // Trailing slashes are dropped first, and the path is added only when the address does not
  // already end in it, so a user may enter either the base or the full endpoint.
  EXPECT_EQ(content_tasks_url("https://a/api/v3//"), "https://a/api/v3/contents/generations/tasks");
  EXPECT_EQ(content_tasks_url("https://a/contents/generations/tasks/"),
            "https://a/contents/generations/tasks");
  EXPECT_EQ(newapi_generations_url("https://r/v1/video/generations//"), "https://r/v1/video/generations");
  EXPECT_EQ(newapi_generations_url("https://r/v1"), "https://r/v1/video/generations");
  struct Case {
    const char* resolution;
    const char* ratio;
    std::uint32_t w, h;
  };
  // The resolution names the short side and the ratio gives the long one, with the fraction cut
  // off: 480 * 16 / 9 = 853.3 becomes 853. An empty resolution counts as 720p, and spaces around
  // the ratio are ignored.
  for (const Case& c :
       {Case{"1080p", "16:9", 1920, 1080}, Case{"720p", "9:16", 720, 1280}, Case{"480p", "1:1", 480, 480},
        Case{"480p", "16:9", 853, 480}, Case{"", "9:16", 720, 1280}, Case{"720p", " 16:9 ", 1280, 720}}) {
    const FrameSize s = newapi_frame_size(c.resolution, c.ratio);
    EXPECT_EQ(s.width, c.w) << c.resolution << " " << c.ratio;
    EXPECT_EQ(s.height, c.h) << c.resolution << " " << c.ratio;
  }
}

TEST(VideoFamilies, BodiesGoOutInByteOrder) {
  // One request is changed step by step through this test, so each expectation depends on the
  // assignments above it. The bodies are compared as whole strings, which pins the key order as
  // well as the values.
  VideoGenRequest r = default_video_request();
  r.prompt = "  雨夜  ";
  r.first_frame = "data:image/png;base64,QQ==";
  r.ratio = "16:9";
  r.resolution = "1080p";
  r.duration = 8;
  // This family trims the prompt and repeats resolution, ratio and duration as flags in the text,
  // besides sending them as fields. The bodies further down keep the spaces around the prompt.
  EXPECT_EQ(
      content_task_submit_body("m", r),
      R"({"content":[{"text":"雨夜 --rs 1080p --rt 16:9 --dur 8","type":"text"},{"image_url":{"url":"data:image/png;base64,QQ=="},"role":"first_frame","type":"image_url"}],"duration":8,"model":"m","ratio":"16:9","resolution":"1080p"})");
  // A last frame of spaces alone counts as none: the content holds just the text and the first
  // frame, and the next two bodies carry no last-frame field.
  r.last_frame = "   ";
  EXPECT_EQ(nlohmann::json::parse(content_task_submit_body("m", r))["content"].size(), 2u);
  EXPECT_EQ(zhipu_submit_body("z", r),
            R"({"image_url":"data:image/png;base64,QQ==","model":"z","prompt":"  雨夜  "})");
  EXPECT_EQ(minimax_submit_body("mm", r),
            R"({"first_frame_image":"data:image/png;base64,QQ==","model":"mm","prompt":"  雨夜  "})");
  // With a real last frame, content tasks gain a third entry told apart by its role, Zhipu's
  // image_url turns from a string into an array of first and last, and MiniMax gains a separate
  // key.
  r.last_frame = "data:image/png;base64,Qg==";
  auto three = nlohmann::json::parse(content_task_submit_body("m", r))["content"];
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2]["role"], "last_frame");
  EXPECT_EQ(
      zhipu_submit_body("z", r),
      R"({"image_url":["data:image/png;base64,QQ==","data:image/png;base64,Qg=="],"model":"z","prompt":"  雨夜  "})");
  EXPECT_EQ(
      minimax_submit_body("mm", r),
      R"({"first_frame_image":"data:image/png;base64,QQ==","last_frame_image":"data:image/png;base64,Qg==","model":"mm","prompt":"  雨夜  "})");
  // The request still holds a last frame here, but neither this body nor the next one carries it,
  // in line with the families' false entries in the support table. The resolution goes out with a
  // capital P and the ratio is not sent.
  EXPECT_EQ(
      dashscope_video_submit_body("wan", r),
      R"({"input":{"media":[{"type":"image","url":"data:image/png;base64,QQ=="}],"prompt":"  雨夜  "},"model":"wan","parameters":{"duration":8,"resolution":"1080P"}})");
  // The relay gets pixels in place of names: 1080p at 16:9 becomes width 1920 and height 1080, the
  // result newapi_frame_size gives for that pair.
  EXPECT_EQ(
      newapi_submit_body("v", r),
      R"({"duration":8,"height":1080,"image":"data:image/png;base64,QQ==","model":"v","prompt":"  雨夜  ","width":1920})");
  // The ratio is compared exactly here, so "16:9 " with its trailing space lands on the portrait
  // default 720x1280, as the empty one does. newapi_frame_size, by contrast, trims it.
  for (auto [ratio, size] : {std::pair{"16:9", "1280x720"},
                             {"1:1", "960x960"},
                             {"9:16", "720x1280"},
                             {"16:9 ", "720x1280"},
                             {"", "720x1280"}}) {
    r.ratio = ratio;
    EXPECT_EQ(nlohmann::json::parse(siliconflow_submit_body("s", r))["image_size"], size) << ratio;
  }
  // With an empty prompt the text is the flags alone, with no space in front. The ratio has to be
  // set again because the loop above left it empty.
  r.prompt = "";
  r.ratio = "9:16";
  r.resolution = "720p";
  r.duration = 4;
  EXPECT_EQ(nlohmann::json::parse(content_task_submit_body("m", r))["content"][0]["text"],
            "--rs 720p --rt 9:16 --dur 4");
}

TEST(VideoFamilies, SubmitAnswers) {
  struct Case {
    Result<std::string> (*read)(std::string_view);
    const char* body;
    // A null pointer marks a body that cannot be decoded. For those only the start of the message
    // is compared, as what follows it depends on the body.
    const char* expected;
  };
  // A missing, empty or null id gives the "no id returned" error, while a value of the wrong type,
  // such as the number 7, is a decoding error. In the relay's answer id goes before task_id, and
  // an empty id does not fall back to task_id. DashScope's message is added to the error when
  // there is one.
  const Case cases[] = {
      {read_content_task_submit, R"({"id":"cgt-1"})", "id: cgt-1"},
      {read_content_task_submit, R"({"id":""})", "error: 任务创建响应未返回 task id"},
      {read_content_task_submit, R"({})", "error: 任务创建响应未返回 task id"},
      {read_newapi_submit, R"({"task_id":"t"})", "id: t"},
      {read_newapi_submit, R"({"id":"a","task_id":"b"})", "id: a"},
      {read_newapi_submit, R"({"id":"","task_id":"b"})", "error: 任务创建响应未返回 id"},
      {read_siliconflow_submit, R"({"requestId":"r"})", "id: r"},
      {read_siliconflow_submit, R"({"requestId":""})", "error: 任务创建响应未返回 requestId"},
      {read_siliconflow_submit, R"({})", "error: 任务创建响应未返回 requestId"},
      {read_zhipu_submit, R"({"id":null})", "error: 任务创建响应未返回 id"},
      {read_dashscope_submit, R"({"output":{"task_id":"d"}})", "id: d"},
      {read_dashscope_submit, R"({"output":{},"message":"bad key"})",
       "error: 任务创建响应未返回 task_id: bad key"},
      {read_dashscope_submit, R"({"output":{}})", "error: 任务创建响应未返回 task_id"},
      {read_minimax_submit, R"({"task_id":""})", "error: 任务创建响应未返回 task_id"},
      {read_minimax_submit, R"({"task_id":7})", nullptr},
      {read_content_task_submit, "<html>", nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = describe(c.read(c.body));
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.body;
    } else {
      EXPECT_TRUE(got.starts_with("error: 解析任务创建响应失败: ")) << c.body << " -> " << got;
    }
  }
}

TEST(VideoFamilies, StatusAnswers) {
  struct Case {
    Result<VideoPollStatus> (*read)(std::string_view);
    const char* body;
    const char* expected;  // nullptr: undecodable
  };
  // Status words are matched with their exact case, and an unknown or missing one means still
  // running, so polling goes on instead of failing. A missing failure text is replaced by the
  // default, but an empty one is kept, hence the bare "failed: ". In the relay's answer an empty
  // metadata.url hides video_url, while a null metadata lets it through. For SiliconFlow a missing
  // videos list means no URL, but a null one is a decoding error.
  const Case cases[] = {
      // content tasks
      {read_content_task_status, R"({"status":"succeeded","content":{"video_url":"u"}})", "ok: u"},
      {read_content_task_status, R"({"status":"succeeded"})", "error: 任务成功但未返回视频 URL"},
      {read_content_task_status, R"({"status":"expired"})", "failed: 任务失败"},
      {read_content_task_status, R"({"status":"failed","error":{"message":""}})", "failed: "},
      {read_content_task_status, R"({"status":"failed","error":{"message":"no"}})", "failed: no"},
      {read_content_task_status, R"({"status":"failed","error":"no"})", nullptr},
      {read_content_task_status, R"({"status":"Succeeded"})", "running"},
      {read_content_task_status, R"({"status":"queued"})", "running"},
      {read_content_task_status, R"({})", "running"},
      // relay
      {read_newapi_status, R"({"status":"success","url":"u"})", "ok: u"},
      {read_newapi_status, R"({"status":"completed","metadata":{"url":""},"video_url":"v"})",
       "error: 任务成功但未返回视频 URL"},
      {read_newapi_status, R"({"status":"succeeded","metadata":null,"video_url":"v"})", "ok: v"},
      {read_newapi_status, R"({"status":"error","fail_reason":"r"})", "failed: r"},
      {read_newapi_status, R"({"status":"failed"})", "failed: 任务失败"},
      {read_newapi_status, R"({"status":"failed","error":{"m":1}})", nullptr},
      // SiliconFlow
      {read_siliconflow_status, R"({"status":"Succeed","results":{"videos":[{"url":"a"},{"url":"b"}]}})",
       "ok: a"},
      {read_siliconflow_status, R"({"status":"Succeed","results":{"videos":[]}})",
       "error: 任务成功但未返回视频 URL"},
      {read_siliconflow_status, R"({"status":"Succeed","results":{}})", "error: 任务成功但未返回视频 URL"},
      {read_siliconflow_status, R"({"status":"Succeed","results":{"videos":null}})", nullptr},
      {read_siliconflow_status, R"({"status":"Failed"})", "failed: 任务失败"},
      {read_siliconflow_status, R"({"status":"succeed"})", "running"},
      // Zhipu
      {read_zhipu_status, R"({"task_status":"SUCCESS","video_result":[{"url":"z"}]})", "ok: z"},
      {read_zhipu_status, R"({"task_status":"SUCCESS","video_result":[]})",
       "error: 任务成功但未返回 video_result url"},
      {read_zhipu_status, R"({"task_status":"FAIL","message":"x"})", "failed: 任务失败"},
      {read_zhipu_status, R"({"task_status":"PROCESSING"})", "running"},
      // DashScope
      {read_dashscope_status, R"({"output":{"task_status":"SUCCEEDED","video_url":"d"}})", "ok: d"},
      {read_dashscope_status, R"({"output":{"task_status":"SUCCEEDED","video_url":""}})",
       "error: 任务成功但未返回 video_url"},
      {read_dashscope_status, R"({"output":{"task_status":"CANCELED"}})", "failed: 任务失败"},
      {read_dashscope_status, R"({"output":{"task_status":"FAILED","message":"m"}})", "failed: m"},
      {read_dashscope_status, R"({"message":"top"})", "running"},
      {read_dashscope_status, R"({"output":{"task_status":"PENDING"}})", "running"},
      // MiniMax (a success names the file to ask for)
      {read_minimax_status, R"({"status":"Success","file_id":"f"})", "ok: f"},
      {read_minimax_status, R"({"status":"Success","file_id":""})", "error: 任务成功但未返回 file_id"},
      {read_minimax_status, R"({"status":"Fail","file_id":"f"})", "failed: 任务失败"},
      {read_minimax_status, R"({"status":"success"})", "running"},
  };
  for (const Case& c : cases) {
    const std::string got = describe(c.read(c.body));
    if (c.expected) {
      EXPECT_EQ(got, c.expected) << c.body;
    } else {
      EXPECT_TRUE(got.starts_with("error: 解析任务状态响应失败: ")) << c.body << " -> " << got;
    }
  }
  // This reads the second answer MiniMax needs: the status gives a file id, and this one turns it
  // into the download address. A null file and an empty address give the same error.
  EXPECT_EQ(describe(read_minimax_file(R"({"file":{"download_url":"d"}})")), "id: d");
  EXPECT_EQ(describe(read_minimax_file(R"({"file":null})")), "error: 文件响应未返回 download_url");
  EXPECT_EQ(describe(read_minimax_file(R"({"file":{"download_url":""}})")),
            "error: 文件响应未返回 download_url");
}

TEST(VideoFamilies, RefusalTexts) {
  // Exactly 300 characters pass unchanged. The 301st causes the cut, and the ellipsis comes on top
  // of the 300 that are kept.
  const std::string long_text(301, 'x');
  EXPECT_EQ(explain_video_error(long_text), std::string(300, 'x') + "…");
  EXPECT_EQ(explain_video_error(std::string(300, 'y')), std::string(300, 'y'));
  // The keyword is found anywhere in the text and in any case. Only the start of the advice is
  // compared, so its later wording can change without touching this test.
  EXPECT_TRUE(explain_video_error("code SeNsItIvEcOnTeNt risk")
                  .starts_with("首帧图被视频供应商判为「真人/敏感内容」"));
  EXPECT_TRUE(explain_video_error("high risk").starts_with("首帧或提示词被内容安全审核拦截"));
  EXPECT_EQ(explain_video_error("plain"), "plain");

  // The text "big" says nothing about the cause, so the 413 status alone picks this advice. The
  // 400 answers after it are told apart by their text, and what matches no rule keeps its status
  // and text as they came.
  EXPECT_TRUE(explain_newapi_refusal(413, "big").starts_with("图生视频提交失败（HTTP 413）：请求体过大"));
  EXPECT_TRUE(explain_newapi_refusal(400, "Insufficient QUOTA")
                  .starts_with("图生视频提交失败（HTTP 400）：供应商余额不足，请充值后重试"));
  EXPECT_TRUE(explain_newapi_refusal(400, "upstream returned status 500").find("该图被视频供应商拒绝") !=
              std::string::npos);
  EXPECT_EQ(explain_newapi_refusal(401, "nope"), "图生视频提交 HTTP 401: nope");
  EXPECT_EQ(explain_newapi_refusal(500, "down"), "图生视频提交 HTTP 500: down");
}

// Against the fake: the exchange texts, the escaped ids, MiniMax's second request, no key in errors.
TEST(VideoFamilies, ExchangesAgainstTheFake) {
  fake::FakeProvider fake;
  // The configured key is a distinctive string so that the checks below can tell whether it went
  // out in the header and whether it was masked in an error.
  VideoProviderConfig c{fake.url("/v1"), "m", "sk-video-secret-0001", build_http_client()};
  // An id that would change the address goes in as one escaped path segment.
  EXPECT_TRUE(describe(query_content_task_video(c, "a/b?c")).starts_with("ok: "));
  // A pushed reply answers the method and path it is keyed by. The query before this one had no
  // reply pushed and still succeeds, so the fake has an answer of its own for that route. The 1000
  // characters of the error body are cut to 300 plus the ellipsis.
  fake.push("GET /v1/contents/generations/tasks/t1", fake::Reply::text(500, std::string(1000, 'e')));
  EXPECT_EQ(describe(query_content_task_video(c, "t1")),
            "error: 图生视频查询 HTTP 500: " + std::string(300, 'e') + "…");
  // The provider echoes the key back in its refusal, and the error shows *** in its place.
  fake.push("POST /v1/contents/generations/tasks", fake::Reply::text(429, "slow down sk-video-secret-0001"));
  EXPECT_EQ(describe(submit_content_task_video(c, default_video_request())),
            "error: 图生视频提交 HTTP 429: slow down ***");
  // One query makes two requests here: the status answer names file "f&1", then the file request
  // fails. The caller sees the failure of the second step, not the success of the first.
  fake.push("GET /v1/query/video_generation",
            fake::Reply::json(200, R"({"status":"Success","file_id":"f&1"})"));
  fake.push("GET /v1/files/retrieve", fake::Reply::text(403, "denied"));
  EXPECT_EQ(describe(query_minimax_video_task(c, "t&x=1#y")), "error: 取文件 HTTP 403: denied");
  auto log = fake.requests();
  // The entries are in sending order: the escaped id, t1, the submit, the MiniMax status and the
  // file request. The count must hold before the log is indexed, so a mismatch ends the test.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].path, "/v1/contents/generations/tasks/a%2Fb%3Fc");
  // Without escaping, the & in the id would start a second parameter and the # would cut off the
  // rest of the query. The file id taken from the provider's answer is escaped in the same way.
  EXPECT_EQ(log[3].query, "task_id=t%26x%3D1%23y");
  EXPECT_EQ(log[4].query, "file_id=f%261");
  EXPECT_EQ(log[4].header("Authorization").value_or(""), "Bearer sk-video-secret-0001");
  // Nothing is expected to listen on this loopback port, so the request fails to connect and never
  // gets an HTTP status.
  VideoProviderConfig dead{"http://127.0.0.1:1", "m", "k", build_http_client()};
  EXPECT_TRUE(
      describe(query_zhipu_video_task(dead, "t")).starts_with("error: 查询图生视频任务失败: 连接失败"));
}

// A picture whose decoded size and header are what the re-encoding looks at.
std::string png_bytes(std::uint32_t w, std::uint32_t h) {
  image_codec::RgbaImage img{w, h, {}};
  // The product is worked out in size_t, since w * h * 4 in 32 bits could overflow for large
  // pictures.
  img.pixels.resize(std::size_t{w} * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &img.pixels[(std::size_t{y} * w + x) * 4];
      // Gradients with a little grain: megabytes as PNG, well under 400 KiB as a JPEG of 1280.
      seed = seed * 1664525u + 1013904223u;
      // The grain is 0 to 15, taken from the top byte because the low bits of such a generator
      // repeat in short cycles. The seed is fixed, so each run builds the same picture.
      const auto grain = static_cast<std::uint8_t>((seed >> 24) & 15);
      // The gradient reaches at most 238, so with the grain a channel stays at or below 253 and
      // never wraps round to black.
      p[0] = static_cast<std::uint8_t>(x * 239 / w + grain);
      p[1] = static_cast<std::uint8_t>(y * 239 / h + grain);
      p[2] = static_cast<std::uint8_t>(128 + grain);
      p[3] = 255;
    }
  testing::TempDir dir;
  auto file = dir.path() / "f.png";
  // This has to be EXPECT, because the ASSERT macros return without a value and cannot be used in
  // a function that returns a string.
  EXPECT_TRUE(image_codec::save(img, image_codec::Format::Png, file));
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VideoFamilies, FirstFrameReencoding) {
  const std::string big = png_bytes(3000, 2000);
  // The picture must be over 350 KiB (350 * 1024 = 358400), or it would be left alone and the
  // checks below would not reach the re-encoding.
  ASSERT_GT(big.size(), 358400u);
  const std::string out = recompress_first_frame("data:image/png;base64," + base64::encode(big));
  ASSERT_TRUE(out.starts_with("data:image/jpeg;base64,"));
  // 23 is the length of "data:image/jpeg;base64,", so the decoder gets the payload alone.
  auto jpeg = base64::decode(out.substr(23));
  ASSERT_TRUE(jpeg);
  EXPECT_LE(jpeg->size(), 409600u);
  auto size = image_codec::header_size_bytes(*jpeg);
  ASSERT_TRUE(size);
  // The long side is brought down to 1280 and the other follows the shape: 2000 * 1280 / 3000 =
  // 853.3, cut to 853. The JPEG itself may take up to 400 KiB (409600 bytes).
  EXPECT_EQ(size->width, 1280u);
  EXPECT_EQ(size->height, 853u);

  // Left alone: small pictures, text that is not a base64 picture, and pictures too large to decode (a
  // header of 16000 x 16000 in front of data that is never read).
  const std::string small = "data:image/png;base64," + base64::encode(png_bytes(64, 64));
  EXPECT_EQ(recompress_first_frame(small), small);
  // In turn: a remote address, a data URL without base64, characters that base64 does not allow,
  // and valid base64 that is large enough to be re-encoded but holds no picture. Each must come
  // back byte for byte, as the function has no way to report an error.
  for (std::string text : {std::string("https://x/y.png"), std::string("data:image/png,abc"),
                           std::string("data:image/png;base64,@@@"),
                           "data:image/png;base64," + base64::encode(std::string(400000, 'z'))})
    EXPECT_EQ(recompress_first_frame(text), text);
  // These 33 bytes are the 8-byte signature, the 4-byte length, the 4-byte type, 13 bytes of IHDR
  // data and the 4-byte CRC. Width therefore starts at offset 16 and height at 20, both
  // big-endian: 0x3E80 is 16000. Decoded to RGBA, such a picture would take 16000 * 16000 * 4
  // bytes, about 1 GB.
  std::string huge = big.substr(0, 33);                                             // signature and IHDR
  huge[16] = 0, huge[17] = 0, huge[18] = 0x3E, huge[19] = static_cast<char>(0x80);  // width 16000
  huge[20] = 0, huge[21] = 0, huge[22] = 0x3E, huge[23] = static_cast<char>(0x80);  // height 16000
  // The chunk's CRC over its type and data, so the header reads as sound.
  std::uint32_t crc = 0xFFFFFFFFu;
  // Offsets 12 to 28 are the chunk type and its 13 data bytes; the length field in front is not
  // part of a PNG chunk's CRC.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(huge[i]);
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  // PNG stores the CRC with its highest byte first, at offsets 29 to 32.
  for (int k = 0; k < 4; ++k) huge[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  // The rest of the original picture keeps the data over the size limit, so it is not returned
  // merely for being small.
  huge += big.substr(33);
  // The header must still be readable; otherwise the next check would pass because of a broken
  // header and say nothing about the dimensions.
  ASSERT_TRUE(image_codec::header_size_bytes(huge));
  const std::string huge_url = "data:image/png;base64," + base64::encode(huge);
  EXPECT_EQ(recompress_first_frame(huge_url), huge_url);
}

// A first frame whose scans never end, over the size left alone: the decode stops at its scan cap and the
// frame goes out as it came instead of holding the call for its thousands of scans.
TEST(VideoFamilies, AFirstFrameOfEndlessScansGoesOutUnchanged) {
  const std::string bytes = testing::many_scan_jpeg(40000);
  // Under this size the frame would be returned without any decoding, and the test would not reach
  // the scan cap.
  ASSERT_GT(bytes.size(), 358400u);
  const std::string url = "data:image/jpeg;base64," + base64::encode(bytes);
  EXPECT_EQ(recompress_first_frame(url), url);
}

TEST(VideoFamilies, TaskIdsThatWouldNameAnotherAddressAreRefused) {
  fake::FakeProvider fake;
  VideoProviderConfig c{fake.url("/v1"), "m", "k", build_http_client()};
  // Escaping does not help with these ids: dots stay as they are in a path, so "." and ".." would
  // be resolved as path steps, and an empty id would leave the address of the task list itself.
  for (const char* id : {".", "..", ""}) {
    EXPECT_FALSE(usable_task_id(id)) << id;
    auto r = query_video(VideoFamily::ContentTasks, c, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(), std::string("任务 ID 无效: \"") + id + "\"");
  }
  // The refusal comes before anything is sent, so the fake has seen no request.
  EXPECT_EQ(fake.request_count(), 0u);
  // An id from the provider's answer goes through the same check, so a submit that got status 200
  // still fails when its id could not be queried later. Three dots are an ordinary path segment
  // and pass.
  fake.push("POST /v1/contents/generations/tasks", fake::Reply::json(200, R"({"id":".."})"));
  auto submitted = submit_video(VideoFamily::ContentTasks, c, default_video_request());
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error().display(), "任务 ID 无效: \"..\"");
  EXPECT_TRUE(usable_task_id("..."));
}

// How each way a download can fail is worded, and which of them asking again will not mend.
TEST(ClipDownload, FailuresAreWordedByWhatHappened) {
  const auto error = [](http::ErrorClass kind, std::vector<std::string> causes, bool timeout = false,
                        std::optional<int> status = std::nullopt) {
    http::Error e;
    e.kind = kind;
    e.text = "error";
    e.causes = std::move(causes);
    e.timeout = timeout;
    e.status = status;
    return e;
  };
  struct Case {
    const char* name;
    http::Error e;
    const char* starts;
    bool lasting;
  };
  // The timeout row carries status 200 and is still worded as a timeout, so the status does not
  // decide there. Redirect errors are told apart by their cause: a forbidden scheme is lasting,
  // too many hops is not. Among the statuses 403 and 404 are lasting, while 429 and 502 may pass
  // with time.
  const std::vector<Case> cases = {
      {"timeout mid-body", error(http::ErrorClass::Body, {"the exchange took longer than 120000 ms"}, true, 200),
       "下载视频超时（120 秒内未完成）", false},
      {"redirect to file://", error(http::ErrorClass::Redirect, {"redirect to a URL that is not http or https"}),
       "下载视频失败: 重定向被拒绝", true},
      {"too many redirects", error(http::ErrorClass::Redirect, {"too many redirects"}), "下载视频失败: 重定向过多",
       false},
      {"file:// address", error(http::ErrorClass::Builder, {"URL scheme is not allowed"}), "下载视频失败: ", true},
      {"lasting 403", error(http::ErrorClass::Body, {}, false, 403), "下载视频 HTTP 403", true},
      {"404", error(http::ErrorClass::Body, {}, false, 404), "下载视频 HTTP 404", true},
      {"rate limited", error(http::ErrorClass::Body, {}, false, 429), "下载视频 HTTP 429", false},
      {"server error", error(http::ErrorClass::Body, {}, false, 502), "下载视频 HTTP 502", false},
      {"connection refused", error(http::ErrorClass::Request, {"Couldn't connect"}), "下载视频失败: 请求发送失败",
       false},
  };
  for (const auto& c : cases) {
    const auto d = describe_clip_download_failure(c.e);
    EXPECT_TRUE(d.error.display().starts_with(c.starts)) << c.name << ": " << d.error.display();
    EXPECT_EQ(d.lasting, c.lasting) << c.name;
  }
  // The cancelled flag alone, with everything else at its default, must give the Cancelled kind,
  // so that callers can tell a stop from a failed download.
  http::Error stopped;
  stopped.cancelled = true;
  EXPECT_TRUE(describe_clip_download_failure(stopped).error.is(AppError::Kind::Cancelled));
}

// The clip goes to a temporary file beside its destination and replaces it only when whole; a clip over the
// cap, declared or streamed, is refused and leaves nothing; a stop ends a trickling download at once.
TEST(ClipDownload, StreamsToTheDestinationUnderTheCap) {
  fake::FakeProvider fake;
  testing::TempDir dir;
  const auto dest = dir.path() / "clip.mp4";
  const std::string clip(5000, 'c');
  // The 5000 bytes arrive in pieces of 700, so the file is put together from several writes. The
  // cap of 10000 leaves room for all of it, and the empty third argument means there is no stop
  // check.
  fake.push("GET /ok.mp4", fake::Reply::split(200, clip, 700));
  ASSERT_TRUE(download_video_file(fake.url("/ok.mp4"), dest, {}, 10000));
  std::ifstream in(dest, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), clip);

  fake.push("GET /declared.mp4", fake::Reply::text(200, clip));
  fake.push("GET /streamed.mp4", fake::Reply::split(200, clip, 700));
  fake.push("GET /gone.mp4", fake::Reply::text(403, "denied"));
  fake.push("GET /hop.mp4", fake::Reply::redirect(302, "file:///etc/passwd"));
  struct Case {
    const char* path;
    const char* starts;
    bool lasting;
  };
  // With the cap at 1000 the streamed clip goes over it in its second piece, at 1400 bytes, when
  // part of it has already arrived. A size refusal is lasting, since asking again would bring the
  // same clip.
  for (const Case& c : {Case{"/declared.mp4", "视频文件过大", true}, Case{"/streamed.mp4", "视频文件过大", true},
                        Case{"/gone.mp4", "下载视频 HTTP 403", true},
                        Case{"/hop.mp4", "下载视频失败: 重定向被拒绝", true}}) {
    // Each refused download aims at the same name, so anything one of them left behind would show
    // up in the directory listing at the end.
    const auto other = dir.path() / "other.mp4";
    auto r = download_video_file(fake.url(c.path), other, {}, 1000);
    ASSERT_FALSE(r) << c.path;
    EXPECT_TRUE(r.error().error.display().starts_with(c.starts)) << c.path << ": " << r.error().error.display();
    EXPECT_EQ(r.error().lasting, c.lasting) << c.path;
  }
  // A forbidden scheme is refused as the first address too, not only as the target of a redirect.
  auto file_url = download_video_file("file:///etc/passwd", dir.path() / "other.mp4");
  ASSERT_FALSE(file_url);
  EXPECT_TRUE(file_url.error().lasting);

  // A trickle: one byte every 200 ms for a minute; the stop is seen while it waits for the next.
  std::vector<fake::Chunk> trickle;
  for (int i = 0; i < 300; ++i) trickle.push_back({"x", 200});
  fake::Reply slow = fake::Reply::text(200, "");
  slow.chunks = trickle;
  fake.push("GET /slow.mp4", slow);
  // The flag is atomic because the helper thread sets it while the download reads it through the
  // callback.
  std::atomic<bool> stop{false};
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
  });
  auto r = download_video_file(fake.url("/slow.mp4"), dir.path() / "other.mp4", [&] { return stop.load(); });
  // The join has to come before the assertion: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  later.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().error.is(AppError::Kind::Cancelled));
  // Nothing but the first clip is left: no temporary file, no part of a refused one.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // The exact list also shows that the first clip outlived the failed downloads that followed it
  // into the same directory.
  EXPECT_EQ(names, std::vector<std::string>{"clip.mp4"});
}

}  // namespace
}  // namespace tz
