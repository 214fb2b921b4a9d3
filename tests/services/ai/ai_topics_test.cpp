// ai_suggest_topics and ai_suggest_blurb through the dispatcher against the fake provider: the prompts the
// profiles build from the request or the work, the model override, the repair of a wrongly typed idea, the
// keys of the answer, and the refusals that come before any request.
#include <gtest/gtest.h>

#include "database/chapter_store.hpp"
#include "shared/utf8.hpp"
#include "support/ai_fixture.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// Here "JSON数组" is written without a space, unlike the storyboard's repair text. The comparison is
// exact, so the two must not be merged.
const std::string kRepairArray =
    "你上面的输出不是合法的 JSON数组，无法被程序解析。请严格只重新输出合法的 "
    "JSON数组，不要任何解释、前后缀文字或 Markdown 代码围栏。";
// The same demand for commands whose answer is a single object, such as the blurb.
const std::string kRepairObject =
    "你上面的输出不是合法的 JSON对象，无法被程序解析。请严格只重新输出合法的 "
    "JSON对象，不要任何解释、前后缀文字或 Markdown 代码围栏。";
// Compared in order with the keys of each returned idea, so moving a field in the answer breaks
// the test just as removing one does.
const std::vector<std::string> kIdeaKeys = {"title",         "genre", "audience", "logline",
                                            "selling_point", "cheat", "edge",     "recommended",
                                            "key_points",    "hook",  "duration"};

// ordered_json walks its keys in insertion order, so the result reflects the order in which the
// service wrote them.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> k;
  for (const auto& [key, _] : o.items()) k.push_back(key);
  return k;
}

// get<std::string>() throws if the content is not a string, so a message sent in another shape
// fails the test here.
std::string content(const Json& body, std::size_t i) {
  return body["messages"][i]["content"].get<std::string>();
}

// Covers the values that are adjusted quietly: a count of 20 becomes 8 in the prompt, the genre
// "不限" counts as none, and a blank model falls back to the provider's "m-course".
TEST(AiTopics, CourseCountClampedGenreDroppedProviderModelAndRepair) {
  AiFixture ai;
  ai.add_chat(false, "m-course");
  // The fence is no obstacle; the trouble is `recommended`, which holds the string "true". It is
  // not converted to a boolean, and the whole answer goes back for repair.
  ai.fake.push("*", Reply::chat_text(R"(```json
[{"title":"Excel 十讲","recommended":"true"}]
```)"));
  ai.fake.push("*", Reply::chat_text(R"([{"title":"Excel 十讲","recommended":true,"key_points":["透视表"]},
{"title":"PPT","hook":"三秒","duration":"5 分钟"}])"));
  testing::WarnLog warns("tessaly_zoriv_lib::services::ai");
  auto r = ai.call("ai_suggest_topics", {{"request",
                                          {{"content_type", "course"},
                                           {"count", 20},
                                           {"genre", "不限"},
                                           {"idea", "办公技能"},
                                           {"model", "  "}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();

  ASSERT_EQ(ai.fake.request_count(), 2u);
  const Json first = ai.body(0);
  EXPECT_EQ(first["model"], "m-course");
  EXPECT_EQ(first["temperature"], 0.9);
  EXPECT_EQ(first["stream"], false);
  // rfind() with position 0 can only match at the start, so this is a prefix test that does not
  // scan the rest of the text.
  EXPECT_EQ(content(first, 0).rfind("你是资深在线课程/知识付费策划。请基于用户的主题，构思 8 个", 0), 0u);
  EXPECT_EQ(content(first, 1), "想教的主题/技能：办公技能");  // "不限" leaves the field line out
  // The idea's string `recommended` sends the answer back once.
  const Json second = ai.body(1);
  ASSERT_EQ(second["messages"].size(), 4u);
  EXPECT_EQ(second["messages"][2]["role"], "assistant");
  EXPECT_EQ(content(second, 3), kRepairArray);
  EXPECT_EQ(second["temperature"], 0.2);
  EXPECT_EQ(warns.lines(), std::vector<std::string>{"选题 JSON 解析失败，发起一次修复重试"});

  ASSERT_EQ(r.value.size(), 2u);
  // The second idea came with three fields and still has all the keys: false for the flag, an
  // empty array for the list and empty strings for the texts.
  for (const auto& idea : r.value) EXPECT_EQ(keys_of(idea), kIdeaKeys);
  EXPECT_EQ(r.value[0]["recommended"], true);
  EXPECT_EQ(r.value[0]["key_points"], Json::array({"透视表"}));
  EXPECT_EQ(r.value[1]["recommended"], false);
  EXPECT_EQ(r.value[1]["key_points"], Json::array());
  EXPECT_EQ(r.value[1]["duration"], "5 分钟");
  EXPECT_EQ(r.value[1]["selling_point"], "");
}

// Each block has its own fixture, so providers and replies set up for one do not affect the
// others.
TEST(AiTopics, EmptyRequestOverrideAndRefusals) {
  {
    AiFixture ai;
    ai.add_chat(false, "m-1");
    ai.fake.push("*", Reply::chat_text("[]"));
    // No field of the request is required. Without them the web-novel prompt is used, 4 ideas are
    // asked for, and the user message states that no inspiration was given.
    auto r = ai.call("ai_suggest_topics", {{"request", Json::object()}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, Json::array());
    const Json body = ai.body(0);
    EXPECT_EQ(body["model"], "m-1");
    EXPECT_EQ(content(body, 0).rfind("你是资深网文选题策划。请基于用户的灵感与偏好，构思 4 个", 0), 0u);
    EXPECT_EQ(content(body, 1), "灵感：（无，请全自动推荐当下流行且适合新人上手的方向）");
  }
  {
    AiFixture ai;
    ai.add_chat(true, "claude-default");
    const auto named = ai.add_chat(false, "m-1");
    ai.fake.push("*", Reply::chat_text(R"([{"title":"甲"},{"title":"乙"},{"title":"丙"}])"));
    // The request picks the second provider by its id and overrides that provider's "m-1" with
    // "m-x", trimmed. The path and the model in the sent request prove both. A count of 5 is kept
    // as it is, and the content type "漫画" is not refused.
    auto r = ai.call(
        "ai_suggest_topics",
        {{"request", {{"provider_id", named}, {"model", " m-x "}, {"count", 5}, {"content_type", "漫画"}}}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.size(), 3u);  // fewer than asked: returned as read
    EXPECT_EQ(ai.body(0)["model"], "m-x");
    EXPECT_EQ(ai.fake.requests()[0].path, "/v1/chat/completions");
    EXPECT_NE(content(ai.body(0), 0).find("构思 5 个"), std::string::npos);
  }
  {
    AiFixture ai;
    ai.add_chat();
    // A count that is too large is lowered, but a negative one does not get that far. It is
    // refused while the arguments are read, so the error is a plain string without a code.
    auto negative = ai.call("ai_suggest_topics", {{"request", {{"count", -1}}}});
    ASSERT_FALSE(negative.ok);
    EXPECT_NE(negative.value.get<std::string>().find("invalid value: integer `-1`"), std::string::npos)
        << negative.value.dump();
    EXPECT_EQ(ai.fake.request_count(), 0u);
  }
  {
    AiFixture ai;  // no chat provider
    auto r = ai.call("ai_suggest_topics", {{"request", Json::object()}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value["code"], "PROVIDER_NOT_CONFIGURED");
    // The kind tells the caller which sort of provider has to be set up.
    EXPECT_EQ(r.value["kind"], "chat");
  }
}

// Both answers are valid JSON with a wrong type: first a string in place of a list, then a number
// as title. The message names the 7, so the error of the second answer is the one reported.
TEST(AiTopics, UnreadableTwiceIsAnInternalError) {
  AiFixture ai;
  ai.add_chat();
  ai.fake.push("*", Reply::chat_text(R"([{"key_points":"一点"}])"));
  ai.fake.push("*", Reply::chat_text(R"([{"title":7}])"));
  auto r = ai.call("ai_suggest_topics", {{"request", Json::object()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  EXPECT_EQ(
      r.value["message"].get<std::string>().rfind("选题解析失败（已修复重试）: invalid type: integer `7`", 0),
      0u)
      << r.value.dump();
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

class AiBlurb : public ::testing::Test {
 protected:
  // Chapters appear in the excerpt in the order in which a test adds them.
  std::int64_t chapter(std::int64_t work, const std::string& text) {
    ChapterInput in;
    in.project_id = work;
    in.title = "章";
    in.content = text;
    return add_chapter(ai.fx.state->db, in).value();
  }
  AiFixture ai;
};

// The expected user message is compared whole, so it fixes the status line, the trimming of title
// and chapters, and the blank line between chapters in one check.
TEST_F(AiBlurb, NovelJoinsChaptersUnderTheStatusLineAndFlattensTheSummary) {
  ai.add_chat();
  ProjectInput in;
  in.title = " 斩龙 ";
  in.genre = "玄幻";
  const auto work = add_project(ai.fx.state->db, in).value();
  chapter(work, "  少年拔剑。\n");
  // This chapter holds nothing but whitespace. It is left out together with its separator, so a
  // single blank line stands between the first and the third chapter.
  chapter(work, " \u3000\n ");
  chapter(work, "天下震动。");
  // Added and deleted at once: its text must not reach the prompt.
  ASSERT_TRUE(soft_delete_chapter(ai.fx.state->db, chapter(work, "删去的一章")));
  // The summary comes as a list and is joined with "、" without a repair request. The missing genre
  // becomes an empty string.
  ai.fake.push("*", Reply::chat_text(R"({"title":"斩龙诀","summary":["少年拔剑","天下震动"]})"));
  auto r = ai.call("ai_suggest_blurb", {{"request", {{"project_id", work}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(), R"({"title":"斩龙诀","genre":"","summary":"少年拔剑、天下震动"})");
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.7);
  EXPECT_EQ(content(body, 1),
            "【作品现状】当前书名：斩龙；当前题材：玄幻\n\n【小说正文节选】\n少年拔剑。\n\n天下震动。");
}

TEST_F(AiBlurb, CourseExcerptAndRepairOfAnObject) {
  ai.add_chat();
  const auto work = ai.add_work("course");
  std::u32string chars;
  // Consecutive code points, 0x4E00 to 0x59B7, so no character repeats within a chapter and a cut
  // in the wrong place shows.
  for (char32_t c = 0x4E00; chars.size() < 3000; ++c) chars.push_back(c);
  const std::string first = utf8::encode(chars);
  chapter(work, first);
  chapter(work, first);
  ai.fake.push("*", Reply::chat_text("标题：Excel"));
  ai.fake.push("*", Reply::chat_text(R"({"genre":"职场"})"));
  auto r = ai.call("ai_suggest_blurb", {{"request", {{"project_id", work}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["genre"], "职场");
  // The chapters are joined first and cut afterwards. Together they are 3000 + 2 + 3000 = 6002
  // characters, and the separator counts towards the limit.
  const std::string joined = first + "\n\n" + first;
  EXPECT_EQ(content(ai.body(0), 1), "【作品现状】当前标题：作品；当前学科：（未填）\n\n【讲稿节选】\n" +
                                        std::string(utf8::truncate(joined, 4000)));
  EXPECT_EQ(content(ai.body(1), 3), kRepairObject);
}

// A work whose chapters are all blank and a work without chapters get the same refusal.
TEST_F(AiBlurb, RefusedBeforeAnyRequest) {
  const auto blank = ai.add_work();
  chapter(blank, " ");
  chapter(blank, "\n\u3000");
  struct Case {
    Json request;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {{{"project_id", blank}}, "INVALID_INPUT", "参数无效: 作品还没有正文，无法生成简介"},
      {{{"project_id", ai.add_work()}}, "INVALID_INPUT", "参数无效: 作品还没有正文，无法生成简介"},
      {{{"project_id", 9999}}, "NOT_FOUND", "未找到: 作品 '9999' 不存在"},
  };
  // The run without a provider must come first, because add_chat() changes the shared fixture.
  // Equal results in both rounds show that these checks do not depend on a provider.
  for (bool with_provider : {false, true}) {
    if (with_provider) ai.add_chat();
    for (const auto& c : cases) {
      auto r = ai.call("ai_suggest_blurb", {{"request", c.request}});
      ASSERT_FALSE(r.ok) << c.request.dump();
      EXPECT_EQ(r.value["code"], c.code);
      EXPECT_EQ(r.value["message"], c.message);
    }
  }
  const auto full = ai.add_work();
  chapter(full, "正文");
  ai.fake.push("*", Reply::chat_error(401, "bad key"));
  auto r = ai.call("ai_suggest_blurb", {{"request", {{"project_id", full}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "PROVIDER_CLIENT_ERROR");
  // The count covers the whole test: the six refused calls sent nothing, and the 401 was not tried
  // again.
  EXPECT_EQ(ai.fake.request_count(), 1u);
}

}  // namespace
}  // namespace tz
