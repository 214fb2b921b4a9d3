// ai_generate_outline through the dispatcher against the fake provider: the one streamed request, its
// events, the provider checks before any event, and both wire styles.
#include <gtest/gtest.h>

#include "support/ai_fixture.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using testing::stream_event;
using Json = nlohmann::ordered_json;

// The novel prompt, written out in full so that a change of wording fails a test. It is compared
// twice: with a style after it, and alone in the Anthropic case.
const std::string kNovelOutlineSystem =
    "你是资深网文大纲策划。根据用户设定生成分卷大纲与章节纲要。\n"
    "每卷的节奏要有起伏，不要每章都在升级或反转；允许有过渡章、日常章。\n"
    "严格按以下格式输出，不要任何额外解释、开场白或结语：\n"
    "每一卷单独一行，以「# 」开头写卷名（例：# 第一卷 微末少年）；\n"
    "该卷下每章单独一行，格式为「序号. 章节标题 | 一句话章纲」（例：1. 青石镇的雨 | "
    "林夜归镇，雨夜遇袭，断剑初现异象）。";

// Mixes filled, blank and null fields in one request. The premise loses its outer spaces, while
// the blank length and the null tone leave no line in the user message, so the model sees no label
// without a value.
TEST(AiOutlineCommand, NovelStreamWithStyle) {
  AiFixture ai;
  ai.add_chat();
  const auto work = ai.add_work("novel", "冷峻克制");
  ai.fake.push("*", Reply::chat_text("# 第一卷\n1. 雨夜 | 遇袭\n"));
  auto r = ai.call("ai_generate_outline", {{"request",
                                            {{"project_id", work},
                                             {"premise", " 少年捡到断剑 "},
                                             {"genre", "玄幻"},
                                             {"length", "  "},
                                             {"perspective", "第三人称"},
                                             {"tone", nullptr},
                                             {"chapter_count", 30},
                                             {"content_mode", "single"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "# 第一卷\n1. 雨夜 | 遇袭\n");  // untrimmed
  // Pieces are four characters long and a line break counts as one: 17 characters give four full
  // pieces and a last one that holds only the final line break.
  EXPECT_EQ(
      ai.events("ai://outline-stream"),
      (std::vector<Json>{stream_event("delta", "# 第一"), stream_event("delta", "卷\n1."),
                         stream_event("delta", " 雨夜 "), stream_event("delta", "| 遇袭"),
                         stream_event("delta", "\n"), stream_event("done", "# 第一卷\n1. 雨夜 | 遇袭\n")}));
  ASSERT_EQ(ai.fake.request_count(), 1u);
  EXPECT_EQ(ai.fake.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(ai.fake.requests()[0].header("authorization"), "Bearer sk-test");
  const Json body = ai.body(0);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["messages"][0]["content"],
            kNovelOutlineSystem +
                "\n\n【本作品写作风格】冷峻克制\n（在不违反上述规则的前提下，全篇文风遵循此要求。）");
  EXPECT_EQ(body["messages"][1]["content"],
            "一句话设定：少年捡到断剑\n题材：玄幻\n视角：第三人称\n期望章节数：约 30 "
            "章（请据此控制分卷数量与每卷章数）");
}

// The kind is matched exactly: Course with a capital and product with a trailing space both fall
// back to the novel prompt and labels. No work is given, so the kind comes from content_type.
TEST(AiOutlineCommand, OtherKindsAndMiscasedKinds) {
  struct Case {
    const char* type;
    const char* mode;
    const char* system_head;
    const char* user;
  };
  // The user texts show which fields a kind takes up. Each case sends 我 and 轻, yet only the novel
  // texts have lines for them; course and kids leave them out without an error.
  const Case cases[] = {
      {"course", "single", "你是资深课程脚本策划。",
       "课程主题/本节核心：学 Excel\n学科领域：职场\n目标时长：5 分钟\n期望段落数：约 6 段"},
      {"kids", "series", "你是资深儿童绘本策划。",
       "合集主题：学 Excel\n主题类型：职场\n每集篇幅：5 分钟\n期望故事数：约 6 个故事"},
      {"Course", "single", "你是资深网文大纲策划。",
       "一句话设定：学 Excel\n题材：职场\n篇幅：5 分钟\n视角：我\n基调：轻\n期望章节数：约 6 "
       "章（请据此控制分卷数量与每卷章数）"},
      {"product ", "single", "你是资深网文大纲策划。",
       "一句话设定：学 Excel\n题材：职场\n篇幅：5 分钟\n视角：我\n基调：轻\n期望章节数：约 6 "
       "章（请据此控制分卷数量与每卷章数）"},
  };
  // A new fixture for each case makes body(0) the request of that case.
  for (const auto& c : cases) {
    AiFixture ai;
    ai.add_chat();
    ai.fake.push("*", Reply::chat_text("ok"));
    auto r = ai.call("ai_generate_outline", {{"request",
                                              {{"premise", "学 Excel"},
                                               {"genre", "职场"},
                                               {"length", "5 分钟"},
                                               {"perspective", "我"},
                                               {"tone", "轻"},
                                               {"chapter_count", 6},
                                               {"content_type", c.type},
                                               {"content_mode", c.mode}}}});
    ASSERT_TRUE(r.ok) << c.type << r.value.dump();
    const Json body = ai.body(0);
    EXPECT_EQ(body["messages"][0]["content"].get<std::string>().rfind(c.system_head, 0), 0u) << c.type;
    EXPECT_EQ(body["messages"][1]["content"], c.user) << c.type;
  }
}

TEST(AiOutlineCommand, FailuresAndEmptyStream) {
  {
    AiFixture ai;  // no chat provider
    auto r = ai.call("ai_generate_outline", {{"request", {{"premise", "x"}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
    EXPECT_EQ(r.value["kind"], "chat");
    EXPECT_TRUE(ai.events("ai://outline-stream").empty());
    EXPECT_EQ(ai.fake.request_count(), 0u);
    // There is still no provider, but the answer names the missing field, so the request is parsed
    // before a provider is looked up.
    auto missing = ai.call("ai_generate_outline", {{"request", {{"genre", "x"}}}});
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("missing field `premise`"), std::string::npos);
  }
  {
    AiFixture ai;
    ai.add_chat();
    ai.fake.push("*", Reply::chat_error(401, "invalid key"));
    auto r = ai.call("ai_generate_outline", {{"request", {{"premise", "x"}}}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "PROVIDER_CLIENT_ERROR");
    auto events = ai.events("ai://outline-stream");
    // This request did go out, so the failure is announced with a single error event that carries
    // the command's own message. With no provider, above, the stream stays silent.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["kind"], "error");
    EXPECT_EQ(events[0]["text"], r.value["message"]);
    EXPECT_EQ(ai.fake.request_count(), 1u);
  }
  {
    AiFixture ai;
    ai.add_chat();
    ai.fake.push("*", Reply::chat_text(""));
    auto r = ai.call("ai_generate_outline", {{"request", {{"premise", "x"}}}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, "");
    // An empty answer is a success: done is still sent, so a listener learns that the stream is
    // over, but no empty delta comes before it.
    EXPECT_EQ(ai.events("ai://outline-stream"), std::vector<Json>{stream_event("done", "")});
  }
}

TEST(AiOutlineCommand, AnthropicStyle) {
  AiFixture ai;
  ai.add_chat(true, "claude-x", "sk-ant");
  ai.fake.push("*", Reply::chat_text("大纲"));
  auto r = ai.call("ai_generate_outline", {{"request", {{"premise", "x"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "大纲");
  ASSERT_EQ(ai.fake.request_count(), 1u);
  const auto req = ai.fake.requests()[0];
  EXPECT_EQ(req.path, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "sk-ant");
  EXPECT_FALSE(req.header("authorization"));
  const Json body = ai.body(0);
  // The Anthropic API requires max_tokens, so a value is sent here although the OpenAI style
  // request leaves it out. Temperature is the other way round: 0.7 there, nothing here.
  EXPECT_EQ(body["max_tokens"], 8192);
  EXPECT_FALSE(body.contains("temperature"));
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["system"], kNovelOutlineSystem);
  // The system prompt has its own top-level field in this style, so messages holds the user's
  // message alone.
  EXPECT_EQ(body["messages"].size(), 1u);
}

}  // namespace
}  // namespace tz
