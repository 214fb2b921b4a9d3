// ai_generate_storyboard through the dispatcher against the fake provider: progress while the answer streams,
// the closing event, the drafts with their default negative prompt, the one repair request, the order of the
// checks before anything is sent, the profiles' prompts, and the same drafting without a window.
#include <gtest/gtest.h>

#include "database/chapter_store.hpp"
#include "services/ai/storyboard_draft.hpp"
#include "support/ai_fixture.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// Drafts are compared with this text character by character. The two literals join into one
// string, and the space after the comma that ends the first one is part of it.
const std::string kDefaultNegative =
    "多余手指, 畸形手部, 肢体扭曲, 多肢, 比例失调, 面部崩坏, 文字, 水印, 签名, 低分辨率, 模糊, 噪点, "
    "杂乱背景";
// Expected as the last message of the repair request. The space between "JSON" and "数组" belongs to
// the text, since the comparison is exact; the topic and writing services use a wording without
// it.
const std::string kRepair =
    "你上面的输出不是合法的 JSON 数组，无法被程序解析。请严格只重新输出合法的 JSON "
    "数组，不要任何解释、前后缀文字或 "
    "Markdown 代码围栏。";
// The order counts as well as the names: the first draft's keys are collected in sequence and
// compared with this list. A field added to the draft or moved within it has to be changed here
// too.
const std::vector<std::string> kDraftKeys = {"scene",    "shot_type", "visual_kind",  "characters",
                                             "action",   "dialogue",  "narration",    "emotion",
                                             "camera",   "angle",     "composition",  "lens",
                                             "lighting", "speaker",   "image_prompt", "negative_prompt"};

// Builds a whole payload, so comparing an event with it also catches an extra or renamed field.
Json progress(std::int64_t chapter, std::size_t shots, bool done) {
  return {{"chapterId", chapter}, {"shots", shots}, {"done", done}};
}

// GoogleTest constructs a new fixture object for each test, so the database, the queued replies
// and the recorded events of one test do not reach the next.
class AiStoryboard : public ::testing::Test {
 protected:
  // Writes straight to the store, not through the dispatcher, so the command under test is the one
  // call that goes through it. The returned id is what draft() and progress() need.
  std::int64_t chapter(std::int64_t work, const std::string& text) {
    ChapterInput in;
    in.project_id = work;
    in.title = "第一章";
    in.content = text;
    return add_chapter(ai.fx.state->db, in).value();
  }
  // update() overwrites keys that are already there, so a field in `extra` would win over the two
  // ids set here.
  testing::Reply draft(std::int64_t work, std::int64_t chapter_id, Json extra = Json::object()) {
    Json request = {{"project_id", work}, {"chapter_id", chapter_id}};
    request.update(extra);
    return ai.call("ai_generate_storyboard", {{"request", request}});
  }
  std::vector<Json> events() { return ai.events(kEventStoryboardProgress); }
  AiFixture ai;
};

// Six pieces arrive, but three counting events are expected: an event marks a change in the number
// of shots, not the arrival of a piece. The closing event then repeats the last count with done
// set to true.
TEST_F(AiStoryboard, FencedAnswerSplitInsideTheKey) {
  ai.add_chat();
  // The blanks around the style are deliberate. The system text checked below ends with "水彩。"
  // directly after the colon, which holds only if the style was trimmed.
  const auto work = ai.add_work("novel", "", " 水彩 ");
  const auto ch = chapter(work, "林夜推门，雨声骤大。");
  // The first and third breaks fall within or right at the end of the word image_prompt, and the
  // fifth just before it. A counter that looked at each piece alone would miss the first shot,
  // whose key arrives as "image" and "_prompt". The keys named negative_prompt must not raise the
  // count.
  ai.fake.push("*",
               Reply::chat_pieces(
                   {"```json\n[{\"scene\":\"雨夜\",\"image", "_prompt\":\"门\",\"negative_prompt\":\"   \"},",
                    "{\"characters\":[\"林夜\"],\"image_prompt", "\":\"剑\",\"negative_prompt\":\"血\"},",
                    "{\"action\":\"拔剑\",\"", "image_prompt\":\"光\"}]\n```"}));
  auto r = draft(work, ch);
  ASSERT_TRUE(r.ok) << r.value.dump();

  // The events are compared as a full list, so a repeated count, a skipped one or a second closing
  // event would fail as well.
  EXPECT_EQ(events(), (std::vector<Json>{progress(ch, 1, false), progress(ch, 2, false),
                                         progress(ch, 3, false), progress(ch, 3, true)}));
  ASSERT_EQ(r.value.size(), 3u);
  // The answer gives two or three fields for each shot; the rest are filled in, so each draft
  // still carries the full set of keys.
  for (const auto& d : r.value) EXPECT_EQ(d.size(), kDraftKeys.size());
  std::vector<std::string> keys;
  for (const auto& [k, _] : r.value[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, kDraftKeys);
  EXPECT_EQ(r.value[0]["scene"], "雨夜");
  EXPECT_EQ(r.value[0]["negative_prompt"], kDefaultNegative);  // three blanks count as none
  EXPECT_EQ(r.value[1]["negative_prompt"], "血");
  EXPECT_EQ(r.value[1]["characters"], Json::array({"林夜"}));
  EXPECT_EQ(r.value[2]["negative_prompt"], kDefaultNegative);
  // A missing list becomes an empty array, not null, so a caller can iterate over it without a
  // check.
  EXPECT_EQ(r.value[2]["characters"], Json::array());
  EXPECT_EQ(r.value[2]["action"], "拔剑");

  ASSERT_EQ(ai.fake.request_count(), 1u);
  const Json body = ai.body(0);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["temperature"], 0.6);
  // Absence is tested with contains() because operator[] on a const JSON object with a missing key
  // is undefined in nlohmann's library.
  EXPECT_FALSE(body.contains("max_tokens"));
  const std::string system = body["messages"][0]["content"];
  // The style line comes last here because the request carries no extra instruction; the profile
  // test below covers both together.
  EXPECT_TRUE(system.ends_with("\n全片画风：水彩。每个 image_prompt 都要体现这一画风，保证全片风格统一。"))
      << system;
  const std::string user = body["messages"][1]["content"];
  EXPECT_TRUE(user.ends_with("林夜推门，雨声骤大。")) << user;
}

TEST_F(AiStoryboard, CutAnswerGetsOneRepairRequest) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto ch = chapter(work, "正文");
  // The text stops inside the second image_prompt value, with no closing quote, brace or bracket.
  // Both keys have already arrived, so the streamed count reaches 2 although the array cannot be
  // parsed.
  const std::string cut = "[{\"scene\":\"a\",\"image_prompt\":\"p\"},{\"scene\":\"b\",\"image_prompt\":\"q";
  // Replies are handed out in the order they are queued: this one answers the stream, the next one
  // the repair request.
  ai.fake.push("*", Reply::chat_text(cut));
  ai.fake.push("*", Reply::chat_text(
                        "[{\"scene\":\"a\"},{\"scene\":\"b\"},{\"scene\":\"c\",\"negative_prompt\":\"x\"}]"));
  // Has to exist before the call, or the warning logged during it would not be captured.
  testing::WarnLog warns("tessaly_zoriv_lib::services::ai");
  auto r = draft(work, ch);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.size(), 3u);
  EXPECT_EQ(r.value[2]["negative_prompt"], "x");
  EXPECT_EQ(warns.lines(), std::vector<std::string>{"分镜流式 JSON 解析失败，发起一次修复重试"});
  // The streamed count may overstate; only the repair's drafts are in the closing event.
  EXPECT_EQ(events(),
            (std::vector<Json>{progress(ch, 1, false), progress(ch, 2, false), progress(ch, 3, true)}));

  ASSERT_EQ(ai.fake.request_count(), 2u);
  const Json first = ai.body(0);
  const Json repair = ai.body(1);
  // The repair is one plain request at a lower temperature, 0.2 against 0.6, so it produces no
  // progress events of its own.
  EXPECT_EQ(repair["stream"], false);
  EXPECT_EQ(repair["temperature"], 0.2);
  EXPECT_FALSE(repair.contains("max_tokens"));
  // The repair replays the conversation: the two original messages unchanged, the broken answer as
  // the assistant's turn, then the demand for valid JSON.
  ASSERT_EQ(repair["messages"].size(), 4u);
  EXPECT_EQ(repair["messages"][0], first["messages"][0]);
  EXPECT_EQ(repair["messages"][1], first["messages"][1]);
  EXPECT_EQ(repair["messages"][2], Json({{"role", "assistant"}, {"content", cut}}));
  EXPECT_EQ(repair["messages"][3], Json({{"role", "user"}, {"content", kRepair}}));
}

TEST_F(AiStoryboard, UnreadableAfterTheRepair) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto ch = chapter(work, "正文");
  // The repaired answer is no better: a string where the list of names belongs.
  ai.fake.push("*", Reply::chat_text("[{\"dialogue\":null,\"image_prompt\":\"p\"}]"));
  // The first answer was valid JSON too, but with null for a text field, so a wrong type leads to
  // the repair just as broken syntax does. The final message quotes "林夜", which shows that the
  // second answer's error is the one reported.
  ai.fake.push("*", Reply::chat_text("[{\"characters\":\"林夜\"}]"));
  auto r = draft(work, ch);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  const std::string message = r.value["message"];
  EXPECT_TRUE(
      message.starts_with("分镜解析失败（已修复重试）: invalid type: string \"林夜\", expected a sequence"))
      << message;
  EXPECT_EQ(events(), std::vector<Json>{progress(ch, 1, false)});  // no closing event
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

// This suite has its own name because GoogleTest does not let TEST and TEST_F share one. Each case
// builds its own fixture, so the request count starts at zero.
TEST(AiStoryboardFailures, RequestsThatFail) {
  struct Case {
    std::vector<Reply> replies;
    const char* code;
    std::size_t requests;
  };
  // Only an answer that arrived in full but cannot be read leads to a second request. A stream
  // that is refused or breaks off ends the call after one, even if a shot had already come
  // through.
  const Case cases[] = {
      // The repair request fails: its error, and it is not retried.
      {{Reply::chat_text("不是 JSON"), Reply::chat_error(500, "down")}, "PROVIDER_SERVER_ERROR", 2},
      // The stream itself fails.
      {{Reply::chat_error(401, "bad key")}, "PROVIDER_CLIENT_ERROR", 1},
      {{Reply::chat_pieces({"[{\"image_prompt\":\"a\"},"}).dropped()}, "PROVIDER_NETWORK", 1},
  };
  for (const auto& c : cases) {
    AiFixture ai;
    ai.add_chat();
    const auto work = ai.add_work();
    ChapterInput in;
    in.project_id = work;
    in.title = "章";
    in.content = "正文";
    const auto ch = add_chapter(ai.fx.state->db, in).value();
    for (const auto& reply : c.replies) ai.fake.push("*", reply);
    auto r = ai.call("ai_generate_storyboard", {{"request", {{"project_id", work}, {"chapter_id", ch}}}});
    ASSERT_FALSE(r.ok) << c.code;
    EXPECT_EQ(r.value["code"], c.code) << r.value.dump();
    EXPECT_EQ(ai.fake.request_count(), c.requests) << c.code;
    // Counting events may have gone out before the failure, so the list may be empty or not. What
    // must not appear is an event that says the drafting is done.
    for (const auto& e : ai.events(kEventStoryboardProgress)) EXPECT_EQ(e["done"], false) << c.code;
  }
}

// Most rows break two things at once, and the error that comes back shows which check runs first.
// The order is: chapter exists, chapter has text, a chat provider is set up, work exists.
TEST(AiStoryboardFailures, ChecksBeforeAnythingIsSent) {
  struct Case {
    bool known_work;
    int chapter;  // 0: missing, 1: blank text, 2: with text
    bool provider;
    const char* code;
    const char* message;
  };
  // In the fifth row both the provider and the work are missing and the provider is reported; with
  // the provider present, the sixth row reaches the work check.
  const Case cases[] = {
      {true, 0, false, "NOT_FOUND", "未找到: 章节 '9999' 不存在"},
      {false, 0, true, "NOT_FOUND", "未找到: 章节 '9999' 不存在"},
      {true, 1, false, "INVALID_INPUT", "参数无效: 本章还没有正文，无法拆分镜"},
      {false, 1, true, "INVALID_INPUT", "参数无效: 本章还没有正文，无法拆分镜"},
      {false, 2, false, "PROVIDER_NOT_CONFIGURED", "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用"},
      {false, 2, true, "NOT_FOUND", "未找到: 作品 '9999' 不存在"},
  };
  for (const auto& c : cases) {
    AiFixture ai;
    const auto work = ai.add_work();
    ChapterInput in;
    in.project_id = work;
    in.title = "章";
    // The blank text includes U+3000, the ideographic space, so trimming ASCII whitespace alone
    // would let it pass as content.
    in.content = c.chapter == 1 ? " \n\u3000 " : "正文";
    const auto ch = add_chapter(ai.fx.state->db, in).value();
    if (c.provider) ai.add_chat();
    const Json request = {{"project_id", c.known_work ? work : 9999},
                          {"chapter_id", c.chapter == 0 ? 9999 : ch}};
    auto r = ai.call("ai_generate_storyboard", {{"request", request}});
    ASSERT_FALSE(r.ok) << request.dump();
    EXPECT_EQ(r.value["code"], c.code) << request.dump();
    EXPECT_EQ(r.value["message"], c.message) << request.dump();
    EXPECT_EQ(ai.fake.request_count(), 0u);
    EXPECT_TRUE(ai.events(kEventStoryboardProgress).empty());
  }
}

// The chapter is sent whole: 9000 letters go in with blanks around them, and exactly 9000 are
// expected after the label.
TEST_F(AiStoryboard, ScriptProfilesSendTheirPromptsAndTheWholeTrimmedChapter) {
  struct Case {
    const char* type;
    // Null where the opening of the prompt is not checked.
    const char* system_head;
    const char* tail;  // the extra lines at the end of the system text, in the profile's order
    const char* label;
  };
  // The order of the two extra lines depends on the profile: kids puts the style before the
  // instruction, course puts it after. For product the expected ending holds the instruction
  // alone.
  const Case cases[] = {
      {"kids", "你是资深儿童绘本插画分镜师。",
       "\n全片画风：水彩。每页 image_prompt 都要体现这一画风，保证全本风格统一。\n补充要求：多一页",
       "【绘本故事】"},
      {"product", nullptr, "\n补充要求：多一页", "【口播稿】"},
      {"course", nullptr,
       "\n补充要求：多一页\n全片画风：水彩。需 AI 出图的镜头（图表/文字卡/板书）的 image_prompt "
       "都体现这一画风，保证全片统一。",
       "【讲稿】"},
  };
  std::string long_text(9000, 'a');
  for (const auto& c : cases) {
    AiFixture local;
    local.add_chat();
    const auto work = local.add_work(c.type, "", "水彩");
    ChapterInput in;
    in.project_id = work;
    in.title = "章";
    in.content = "\n  " + long_text + " \u3000";
    const auto ch = add_chapter(local.fx.state->db, in).value();
    // An empty array is a valid answer, not a failure: it gives no drafts, no repair and a single
    // closing event with a count of 0.
    local.fake.push("*", Reply::chat_text("[]"));
    auto r =
        local.call("ai_generate_storyboard",
                   {{"request", {{"project_id", work}, {"chapter_id", ch}, {"instruction", " 多一页 "}}}});
    ASSERT_TRUE(r.ok) << c.type << r.value.dump();
    EXPECT_EQ(r.value, Json::array());
    EXPECT_EQ(local.events(kEventStoryboardProgress), std::vector<Json>{progress(ch, 0, true)});
    const Json body = local.body(0);
    const std::string system = body["messages"][0]["content"];
    // starts_with() must not be handed a null pointer, hence the guard.
    if (c.system_head) {
      EXPECT_TRUE(system.starts_with(c.system_head)) << c.type;
    }
    EXPECT_TRUE(system.ends_with(c.tail)) << c.type << "\n" << system;
    EXPECT_EQ(body["messages"][1]["content"], std::string(c.label) + "\n" + long_text) << c.type;
    EXPECT_EQ(body["temperature"], 0.6);
  }
}

TEST_F(AiStoryboard, WithoutAWindowNothingIsSent) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto ch = chapter(work, "正文");
  ai.fake.push("*", Reply::chat_pieces({"[{\"image_prompt\":\"a\"},", "{\"image_prompt\":\"b\"}]"}));
  StoryboardGenRequest request;
  request.project_id = work;
  request.chapter_id = ch;
  // Calls the service directly with a null window. The drafts come back as the return value, with
  // the same default negative prompt, so only the events depend on a window.
  auto drafts = generate_storyboard_stream(*ai.fx.state, nullptr, request);
  ASSERT_TRUE(drafts) << drafts.error().display();
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[1].image_prompt, "b");
  EXPECT_EQ((*drafts)[1].negative_prompt, kDefaultNegative);
  // Looks at the events of every name, not only the progress ones.
  EXPECT_TRUE(ai.fx.handle->events().empty());
}

}  // namespace
}  // namespace tz
