// The writing services through their commands against the fake provider: input refusals before any provider,
// the check, review and revision prompts, the lenient drafts and their repair round, extraction excerpts,
// summaries, and the revision's snapshot and refusals.
#include <gtest/gtest.h>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/version_store.hpp"
#include "services/ai/writing_checks.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"
#include "support/ai_fixture.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// The system prompts are compared in full with these copies, so any change to the wording in the
// service has to be made here as well. The raw strings keep quotes and brackets as they are.
const std::string kCheckPromptCopy =
    R"TXT(你是严谨的网文设定校对员。请逐条比对【待检正文】与【设定集】，**只**找出二者的硬冲突，不评判文笔、节奏或衔接。检查方法：① 逐个出场角色，比对正文里的外貌（发色/瞳色/身高）、能力、称谓、性格是否与角色卡一致；② 逐条世界观词条，比对正文是否违反其规则/设定；③ 比对时间线先后与正文叙述是否矛盾。严格只输出一个 JSON 数组，不要任何解释或 Markdown 代码围栏。每个元素字段：setting(被违反的设定条目名，须与设定集里的角色名/词条名/时间线标签一致), category(取值 角色/世界观/时间线), location(冲突在正文的位置描述，如「第2段」「林夜拔剑处」), issue(冲突描述，写明「设定是X，正文写成Y」), suggestion(具体修正建议)。只报真实硬冲突，拿不准或仅风格差异不要报；无冲突则返回空数组 []。)TXT";
// The prompt asks for one of three levels, but the code does not enforce them: the review test
// below gets "其他" through unchanged.
const std::string kReviewPromptCopy =
    R"TXT(你是资深网文责编。请审校给定章节正文，对照作品设定集与前文，找出问题并给出修改建议。重点检查三类：1) 设定冲突（level="冲突"）：与设定集的角色/世界观矛盾（如金瞳写成蓝眸、能力前后不一）；2) 衔接与逻辑（level="衔接"）：与前文承接断裂、时间线/因果矛盾、节奏问题；3) 文字润色（level="润色"）：病句、重复、用词、画面感。严格只输出一个 JSON 数组，不要任何解释或 Markdown 代码围栏。每个元素字段：level(取值 冲突/衔接/润色), location(问题在正文的位置描述，如「第2段」「林夜拔剑处」), issue(问题描述), suggestion(具体修改建议)。无明显问题则返回空数组 []。)TXT";
// The revised chapter is expected as bare text, so its answer goes through no JSON reading and has
// no repair round.
const std::string kRevisionPromptCopy =
    R"TXT(你是严谨的网文修订编辑。下面给你本章正文、作品设定，以及一份「待修正的问题清单」（正文与设定集的硬冲突，或审校指出的衔接/文字问题）。请【仅修正清单中列出的问题】，使正文与设定/前文一致并消除这些问题；除清单所列处外，情节走向、段落结构、文风用词尽量保持原样，不要重写无关段落、不要新增或删减情节、不要改动未列入清单的内容。只输出修订后的本章完整正文，不要输出清单、解释、章节标题或任何旁白。)TXT";
// The length of 60 characters is only requested in words; what limits the answer technically is
// the max_tokens of 200 checked in the summary test.
const std::string kSummarySystemCopy =
    R"TXT(你是网文编辑。请用 1-2 句话（不超过 60 字）概括本章核心剧情进展，务必保留关键人物名、核心转折与本章新增设定（这是后续章节前情索引最需要的信息）。只输出摘要本身，不要任何前缀、序号、引号或解释。)TXT";
// Used where a command expects a list, such as the review; the text below is for those that expect
// one object, such as the character card.
const std::string kRepairArray =
    "你上面的输出不是合法的 JSON数组，无法被程序解析。请严格只重新输出合法的 "
    "JSON数组，不要任何解释、前后缀文字或 Markdown 代码围栏。";
const std::string kRepairObject =
    "你上面的输出不是合法的 JSON对象，无法被程序解析。请严格只重新输出合法的 "
    "JSON对象，不要任何解释、前后缀文字或 Markdown 代码围栏。";

// `n` distinct CJK characters from `first`, so cuts show by position.
std::string cjk(std::size_t n, char32_t first = 0x4E00) {
  // No character occurs twice, so a cut that is off by one gives a different text. The longest
  // use, 10000 characters, runs from 0x4E00 to 0x750F and stays within the CJK block.
  std::u32string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(first + static_cast<char32_t>(i));
  return utf8::encode(s);
}

// Positions are counted in characters, while substr() counts bytes, so both ends are converted
// first. These CJK characters take 3 bytes each: chars(text, 8000, 2000) starts at byte 24000 and
// spans 6000 bytes.
std::string chars(const std::string& s, std::size_t from, std::size_t n) {
  const auto a = utf8::byte_offset_of_char(s, from);
  const auto b = utf8::byte_offset_of_char(s, from + n);
  return s.substr(a, b - a);
}

// Each test gets a fresh fixture, so version counts and request numbers start at zero.
class AiWritingTest : public ::testing::Test {
 protected:
  std::int64_t chapter(std::int64_t project, const std::string& content,
                       const std::string& title = "第一章") {
    ChapterInput in;
    in.project_id = project;
    in.title = title;
    in.content = content;
    return add_chapter(ai.fx.state->db, in).value();
  }
  // Reads the chapter from the database again, so a test sees what was really saved and not what a
  // command returned.
  Chapter stored(std::int64_t id) { return get_chapter_or_not_found(ai.fx.state->db, id).value(); }
  // Each revision attempt that gets past the input checks adds one version, which makes the count
  // a measure of how far a call went.
  std::size_t versions(std::int64_t chapter_id) {
    return load_chapter_versions(ai.fx.state->db, chapter_id)->size();
  }
  // Takes the last message. That is the prompt in a first request, but in a repair request it is
  // the demand for valid JSON.
  std::string user_text(std::size_t request) { return ai.body(request)["messages"].back()["content"]; }

  AiFixture ai;
};

// No provider is set up in this test. A blank or missing input must be reported even so; the last
// five rows have good input and are the ones that reach the provider check.
TEST_F(AiWritingTest, BlankInputsRefusedBeforeAnyProvider) {
  const auto work = ai.add_work();
  const auto blank = chapter(work, " \n\u3000 ");
  const auto full = chapter(work, "正文");
  struct Case {
    const char* command;
    Json args;
    const char* code;
    // Null where only the code is compared.
    const char* message;
  };
  const Json review_blank = {{"request", {{"project_id", work}, {"chapter_id", blank}}}};
  const Json review_full = {{"request", {{"project_id", work}, {"chapter_id", full}}}};
  const Json review_missing = {{"request", {{"project_id", work}, {"chapter_id", 9999}}}};
  // The list of problems is not empty, so the refusal of the revision can only come from the blank
  // chapter.
  const Json one_conflict = Json::array({{{"issue", "x"}}});
  const Case cases[] = {
      {"ai_check_consistency", review_blank, "INVALID_INPUT", "参数无效: 本章还没有正文，无法做一致性检查"},
      {"ai_review_chapter", review_blank, "INVALID_INPUT", "参数无效: 本章还没有正文，无法审校"},
      {"ai_revise_chapter",
       {{"request", {{"project_id", work}, {"chapter_id", blank}, {"conflicts", one_conflict}}}},
       "INVALID_INPUT",
       "参数无效: 本章还没有正文，无法修复"},
      {"ai_summarize_chapter",
       {{"chapterId", blank}},
       "INVALID_INPUT",
       "参数无效: 本章还没有正文，无法生成摘要"},
      {"ai_extract_settings",
       {{"request", {{"text", " \n "}}}},
       "INVALID_INPUT",
       "参数无效: 没有可提取的正文"},
      {"ai_suggest_settings",
       {{"request", {{"premise", "\t"}}}},
       "INVALID_INPUT",
       "参数无效: 请先提供一句话设定或大纲摘要"},
      {"ai_generate_character", {{"request", {{"name", " "}}}}, "INVALID_INPUT", "参数无效: 角色名不能为空"},
      {"ai_generate_character_prompt",
       {{"request", {{"name", ""}}}},
       "INVALID_INPUT",
       "参数无效: 角色名不能为空"},
      {"ai_generate_worldbuilding",
       {{"request", {{"term", "\u3000"}}}},
       "INVALID_INPUT",
       "参数无效: 词条名不能为空"},
      {"ai_check_consistency", review_missing, "NOT_FOUND", "未找到: 章节 '9999' 不存在"},
      {"ai_review_chapter", review_missing, "NOT_FOUND", "未找到: 章节 '9999' 不存在"},
      {"ai_summarize_chapter", {{"chapterId", 9999}}, "NOT_FOUND", "未找到: 章节 '9999' 不存在"},
      {"ai_check_consistency", review_full, "PROVIDER_NOT_CONFIGURED", nullptr},
      {"ai_review_chapter", review_full, "PROVIDER_NOT_CONFIGURED", nullptr},
      {"ai_summarize_chapter", {{"chapterId", full}}, "PROVIDER_NOT_CONFIGURED", nullptr},
      {"ai_generate_timeline_event", {{"request", Json::object()}}, "PROVIDER_NOT_CONFIGURED", nullptr},
      {"ai_generate_character", {{"request", {{"name", "林夜"}}}}, "PROVIDER_NOT_CONFIGURED", nullptr},
  };
  for (const auto& c : cases) {
    auto r = ai.call(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value["code"], c.code) << c.command << " " << r.value.dump();
    if (c.message) {
      EXPECT_EQ(r.value["message"], c.message) << c.command;
    }
  }
  EXPECT_EQ(ai.fake.request_count(), 0u);
  // The refused revision must not leave a snapshot behind either.
  EXPECT_EQ(versions(blank), 0u);
}

// A single request is expected: text before the fence, an unknown field and an item in array form
// are all read as they are, without a repair.
TEST_F(AiWritingTest, ConsistencyCheckPromptAndLenientItems) {
  ai.add_chat();
  const auto work = ai.add_work();
  CharacterInput hero;
  hero.project_id = work;
  hero.name = "林夜";
  hero.appearance = "金瞳";
  ASSERT_TRUE(insert_character(ai.fx.state->db, hero));
  const auto id = chapter(work, "\n  林夜睁开蓝色的眼睛。 \n");
  // The second item gives its fields by position, in the order setting, category, location, and
  // stops there; the rest become empty strings.
  ai.fake.push(
      "*", Reply::chat_text("好的：\n```json\n[{\"setting\":\"林夜\",\"extra\":{\"a\":1},\"issue\":\"瞳色\"},"
                            "[\"x\",\"角色\",\"第1段\"]]\n```"));
  auto r = ai.call("ai_check_consistency", {{"request", {{"project_id", work}, {"chapter_id", id}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"([{"setting":"林夜","category":"","location":"","issue":"瞳色","suggestion":""},)"
            R"({"setting":"x","category":"角色","location":"第1段","issue":"","suggestion":""}])");
  ASSERT_EQ(ai.fake.request_count(), 1u);
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_FALSE(body.contains("max_tokens"));
  EXPECT_EQ(body["messages"][0]["content"], kCheckPromptCopy);
  const std::string user = body["messages"][1]["content"];
  EXPECT_NE(user.find("林夜"), std::string::npos);  // the story context comes first
  // The chapter is trimmed before it is placed at the very end of the message, after the story
  // context.
  EXPECT_TRUE(user.ends_with("\n\n【待检正文】\n林夜睁开蓝色的眼睛。")) << user;
}

TEST_F(AiWritingTest, ReviewPromptAndRepairOfANumberIssue) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto id = chapter(work, "正文");
  // A number for `issue` is not turned into text here and costs a repair. The character card is
  // more tolerant and reads the role 7 as "7".
  ai.fake.push("*", Reply::chat_text(R"([{"level":"润色","issue":5}])"));
  // "其他" is not among the levels the prompt allows and is still returned unchanged, so callers
  // must expect other values.
  ai.fake.push("*", Reply::chat_text(R"([{"level":"其他","location":"第2段","issue":"重复"}])"));
  auto r = ai.call("ai_review_chapter", {{"request", {{"project_id", work}, {"chapter_id", id}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(), R"([{"level":"其他","location":"第2段","issue":"重复","suggestion":""}])");
  ASSERT_EQ(ai.fake.request_count(), 2u);
  EXPECT_EQ(ai.body(0)["messages"][0]["content"], kReviewPromptCopy);
  EXPECT_EQ(ai.body(0)["temperature"], 0.3);
  EXPECT_TRUE(user_text(0).ends_with("【待审校正文】\n正文"));
  const Json repair = ai.body(1);
  EXPECT_EQ(repair["temperature"], 0.2);
  EXPECT_EQ(repair["messages"].size(), 4u);
  // The model gets its own faulty answer back word for word, so it can correct that text and need
  // not start over.
  EXPECT_EQ(repair["messages"][2]["content"], R"([{"level":"润色","issue":5}])");
  EXPECT_EQ(repair["messages"][3]["content"], kRepairArray);
}

// The card has two lines of defence: an answer without any JSON is sent back once, while odd types
// inside an object are converted on the spot.
TEST_F(AiWritingTest, CharacterCardLenientReadingAndRepair) {
  ai.add_chat();
  ai.fake.push("*", Reply::chat_text("抱歉，我无法"));
  ai.fake.push(
      "*",
      Reply::chat_text(
          R"({"role":7,"one_liner":null,"traits":"黑发，金瞳/冷峻","appearance":["银发","高"],"x":[1]})"));
  // The name and the hint are both trimmed before they go into the prompt.
  auto r = ai.call("ai_generate_character", {{"request", {{"name", " 林夜 "}, {"hint", " 主角 "}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"({"role":"7","one_liner":"","appearance":"银发、高","personality":"","relations":"",)"
            R"("traits":["黑发","金瞳","冷峻"],"notes":""})");
  ASSERT_EQ(ai.fake.request_count(), 2u);
  EXPECT_EQ(ai.body(0)["temperature"], 0.85);
  EXPECT_EQ(user_text(0), "角色名：林夜\n定位提示：主角");
  const Json repair = ai.body(1);
  EXPECT_EQ(repair["temperature"], 0.2);
  EXPECT_EQ(repair["messages"][2]["content"], "抱歉，我无法");
  EXPECT_EQ(repair["messages"][3]["content"], kRepairObject);
}

TEST_F(AiWritingTest, CharacterCardUnreadableTwice) {
  ai.add_chat();
  // Longer than the 200 that the error message quotes, so the cut and the ellipsis after it can be
  // checked.
  const std::string long_answer = "不是 JSON " + cjk(300);
  ai.fake.push("*", Reply::chat_text("不行"));
  ai.fake.push("*", Reply::chat_text(long_answer));
  auto r = ai.call("ai_generate_character", {{"request", {{"name", "林夜"}}}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "INTERNAL");
  const std::string message = r.value["message"];
  EXPECT_TRUE(message.starts_with("角色卡解析失败（已修复重试）: ")) << message;
  // The quoted text belongs to the second answer. The first one, "不行", does not end the message.
  EXPECT_TRUE(message.ends_with("；模型原文: " + std::string(utf8::truncate(long_answer, 200)) + "…"))
      << message;
  EXPECT_EQ(ai.fake.request_count(), 2u);
}

TEST_F(AiWritingTest, ExtractionExcerptKindsAndOtherDrafts) {
  ai.add_chat();
  // Long enough to be shortened: the first 4000 and the last 2000 characters are kept, and the
  // 4000 between them give way to a marker.
  const std::string text = cjk(10000);
  // The answer holds a character although only the timeline was requested. It is returned all the
  // same, so the chosen kinds steer the prompt and do not filter the result. A bare 42 as traits
  // becomes a list with one text.
  ai.fake.push("*", Reply::chat_text(R"({"characters":[{"name":"林夜","traits":42}]})"));
  auto r = ai.call("ai_extract_settings", {{"request", {{"text", text}, {"kinds", {"timeline"}}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.dump(),
            R"({"characters":[{"name":"林夜","role":"","one_liner":"","appearance":"","personality":"",)"
            R"("relations":"","traits":["42"],"notes":""}],"worldbuilding":[],"timeline":[]})");
  EXPECT_EQ(ai.body(0)["temperature"], 0.4);
  const std::string user = user_text(0);
  const std::string expected_head =
      "【小说正文节选】\n" + chars(text, 0, 4000) + "\n……（中间略）……\n" + chars(text, 8000, 2000);
  EXPECT_TRUE(user.starts_with(expected_head));
  // Comparing the rest exactly shows that the closing sentence about the kinds follows the excerpt
  // directly, with nothing in between.
  EXPECT_EQ(user.substr(expected_head.size()),
            "\n\n本次只需产出以下类别：时间线；其余类别一律返回空数组 []。");
  EXPECT_NE(
      ai.body(0)["messages"][0]["content"].get<std::string>().find(
          R"(结构：{"characters":[{"name":"","role":"主角/反派/配角","one_liner":"","appearance":"","personality":"","relations":"","traits":[],"notes":""}],"worldbuilding":[{"category":"地点/势力/设定","term":"","description":""}],"timeline":[{"time_label":"时间点/阶段","event":"事件"}]}。只提取)"),
      std::string::npos);

  // The same fixture is used for three commands, so the request index goes up by one for each:
  // this is request 1.
  ai.fake.push("*", Reply::chat_text(R"({"time_label":"序章","event":"雨夜"})"));
  // An empty request is enough here, as a timeline event has no required input; the user message
  // falls back to a general sentence.
  auto t = ai.call("ai_generate_timeline_event", {{"request", Json::object()}});
  ASSERT_TRUE(t.ok) << t.value.dump();
  EXPECT_EQ(t.value.dump(), R"({"time_label":"序章","event":"雨夜"})");
  EXPECT_EQ(user_text(1), "请基于作品设定构思一条关键时间线事件。");
  EXPECT_EQ(ai.body(1)["temperature"], 0.85);

  // This command returns plain text, not JSON. The line breaks and blanks around the answer are
  // removed.
  ai.fake.push("*", Reply::chat_text("\n  银发少年，正面半身像\n\n"));
  auto p = ai.call(
      "ai_generate_character_prompt",
      {{"request", {{"name", "林夜"}, {"appearance", " 银发 "}, {"traits", {" 冷峻", " ", "寡言"}}}}});
  ASSERT_TRUE(p.ok) << p.value.dump();
  EXPECT_EQ(p.value, "银发少年，正面半身像");
  EXPECT_EQ(user_text(2), "角色名：林夜\n外貌：银发\n特征标签：冷峻、寡言");
  EXPECT_EQ(ai.body(2)["temperature"], 0.7);
  EXPECT_EQ(ai.fake.request_count(), 3u);
}

TEST_F(AiWritingTest, SummaryExcerptStoreAndBlankAnswer) {
  ai.add_chat();
  const auto work = ai.add_work();
  // One character more than is sent. The excerpt keeps 2666 characters from the start, two thirds
  // of 4000 rounded down, and the last 1334. The tail begins at 2667, so exactly one character
  // gives way to the marker.
  const std::string text = cjk(4001);
  const auto id = chapter(work, text, "  雨夜 ");
  ai.fake.push("*", Reply::chat_text("\n林夜雨夜遇袭。\n"));
  auto r = ai.call("ai_summarize_chapter", {{"chapterId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "林夜雨夜遇袭。");
  // The trimmed summary is returned and saved by the same call.
  EXPECT_EQ(stored(id).summary, "林夜雨夜遇袭。");
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.3);
  EXPECT_EQ(body["max_tokens"], 200);
  EXPECT_EQ(body["messages"][0]["content"], kSummarySystemCopy);
  EXPECT_EQ(body["messages"][1]["content"], "章节标题：雨夜\n正文：\n" + chars(text, 0, 2666) +
                                                "\n……（中间略）……\n" + chars(text, 2667, 1334));

  // An answer of whitespace only counts as a failure, and the summary saved by the first call must
  // survive it.
  ai.fake.push("*", Reply::chat_text(" \n "));
  auto blank = ai.call("ai_summarize_chapter", {{"chapterId", id}});
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.value["code"], "INTERNAL");
  EXPECT_EQ(blank.value["message"], "模型返回空摘要");
  EXPECT_EQ(stored(id).summary, "林夜雨夜遇袭。");
}

TEST_F(AiWritingTest, RevisionOfReviewFindings) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto id = chapter(work, "  林夜睁开蓝眸。\n", "雨夜");
  // Three problems of decreasing completeness. The second has no setting and a blank suggestion,
  // so its line is the bare issue text. The empty object still gets its number, "3.", so the
  // numbering follows the list as it was sent.
  const Json conflicts = Json::array(
      {{{"level", "冲突"}, {"setting", "林夜"}, {"issue", " 瞳色不符 "}, {"suggestion", "改金瞳"}},
       {{"level", "润色"}, {"category", "润色"}, {"issue", "重复"}, {"suggestion", " "}},
       Json::object()});
  ai.fake.push("*", Reply::chat_text("\n林夜睁开金瞳。\n"));
  auto r = ai.call(
      "ai_revise_chapter",
      {{"request", {{"project_id", work}, {"chapter_id", id}, {"model", "  "}, {"conflicts", conflicts}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Unlike the summary, the revised text comes back exactly as the model wrote it, line breaks
  // included.
  EXPECT_EQ(r.value, "\n林夜睁开金瞳。\n");
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.4);
  EXPECT_EQ(body["max_tokens"], 8192);
  // A model made of blanks counts as not given, so the provider's own model is used.
  EXPECT_EQ(body["model"], "m-1");
  EXPECT_EQ(body["messages"][0]["content"], kRevisionPromptCopy);
  EXPECT_TRUE(body["messages"][1]["content"].get<std::string>().ends_with(
      "【本章正文】《雨夜》\n林夜睁开蓝眸。\n\n【待修正的问题】\n1. [林夜] 瞳色不符（建议：改金瞳）\n2. "
      "重复\n3."))
      << body["messages"][1]["content"];
  // A version is recorded before anything replaces the text. The command itself never writes the
  // chapter: the stored content stays the same and the revision only goes to the caller.
  EXPECT_EQ(versions(id), 1u);
  const auto v = load_chapter_versions(ai.fx.state->db, id).value();
  EXPECT_EQ(v[0].source, "ai_revise");
  EXPECT_EQ(stored(id).content, "  林夜睁开蓝眸。\n");

  // An empty list is refused before the snapshot is taken, so the count stays at 1.
  auto none =
      ai.call("ai_revise_chapter",
              {{"request", {{"project_id", work}, {"chapter_id", id}, {"conflicts", Json::array()}}}});
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.value["message"], "参数无效: 没有需要修复的问题");
  EXPECT_EQ(versions(id), 1u);
  // A null field inside a problem fails while the arguments are read, so it leaves no snapshot and
  // its error is a plain string.
  auto null_field = ai.call(
      "ai_revise_chapter",
      {{"request",
        {{"project_id", work}, {"chapter_id", id}, {"conflicts", Json::array({{{"issue", nullptr}}})}}}});
  ASSERT_FALSE(null_field.ok);
  EXPECT_TRUE(null_field.value.is_string());  // refused by the dispatch frame
}

// The snapshot is tied to the call, not to its success: three failed calls leave three versions,
// and the stored chapter is never touched.
TEST_F(AiWritingTest, RevisionFailuresKeepTheSnapshot) {
  ai.add_chat();
  const auto work = ai.add_work();
  const auto id = chapter(work, "原文");
  const Json request = {
      {"request", {{"project_id", work}, {"chapter_id", id}, {"conflicts", {{{"issue", "x"}}}}}}};
  // Two errors are queued because a server error is tried again once. The two attempts belong to
  // one call and share one snapshot.
  ai.fake.push("*", Reply::chat_error(500, "boom"));
  ai.fake.push("*", Reply::chat_error(500, "boom"));
  auto failed = ai.call("ai_revise_chapter", request);
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["code"], "PROVIDER_SERVER_ERROR");
  EXPECT_EQ(ai.fake.request_count(), 2u);
  EXPECT_EQ(versions(id), 1u);

  ai.fake.push("*", Reply::chat_text("\n \n"));
  auto blank = ai.call("ai_revise_chapter", request);
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.value["code"], "INTERNAL");
  EXPECT_EQ(blank.value["message"], "修复返回空内容，请重试");

  // The answer is marked as stopped by the output limit. Half a chapter would look like a complete
  // one, so an error is returned in place of the text.
  ai.fake.push("*", Reply::chat_text("修订到一半").cut_at_limit());
  auto cut = ai.call("ai_revise_chapter", request);
  ASSERT_FALSE(cut.ok);
  EXPECT_EQ(cut.value["code"], "INTERNAL");
  EXPECT_EQ(cut.value["message"], "修订结果超出模型输出上限被截断，未返回不完整正文，请重试或分段修订");
  EXPECT_EQ(versions(id), 3u);
  EXPECT_EQ(stored(id).content, "原文");
}

TEST_F(AiWritingTest, RevisionMessageLayout) {
  // The fields are setting, category, location, issue and suggestion. Category and location do not
  // reach the message; a blank setting drops the brackets and an empty suggestion drops the part
  // in parentheses.
  const std::vector<ConflictItem> conflicts = {{"林夜", "角色", "第1段", "金瞳写成蓝眸", "改为金瞳"},
                                               {" ", "时间线", "", " 顺序颠倒 ", ""}};
  // The blank title leaves the heading without the 《》 marks, and the context is trimmed before the
  // blank line that follows it.
  auto m = build_revision_messages("  上下文 \n", " ", "\n正文 ", conflicts);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].content,
            "上下文\n\n【本章正文】\n正文\n\n【待修正的问题】\n1. [林夜] 金瞳写成蓝眸（建议：改为金瞳）\n2. "
            "顺序颠倒");
  // With an empty context the message begins at the chapter heading, without leading blank lines,
  // and an empty list leaves the last heading with nothing below it.
  EXPECT_EQ(build_revision_messages("", "雨夜", "正文", {})[1].content,
            "【本章正文】《雨夜》\n正文\n\n【待修正的问题】");
}

// The automatic pass never fails towards its caller. Whatever goes wrong, it hands back the text
// it was given, and the problem shows only in the log.
TEST_F(AiWritingTest, AutoReviseKeepsTheTextOnEveryFailure) {
  const auto provider = ai.add_chat();
  const auto work = ai.add_work();
  const auto id = chapter(work, "生成稿");
  // auto_revise_chapter() takes a resolved configuration and not a provider id, so the provider is
  // looked up once here and serves all the cases.
  auto config = ai.fx.state->db.with(
      [&](db::Connection& c) { return resolve_chat_config(c, ai.fx.state->cipher, provider); });
  ASSERT_TRUE(config) << config.error().display();
  const std::string conflict = R"([{"setting":"林夜","issue":"瞳色"}])";
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string kept;
    // The number of conflicts the check reported, which is kept even if the revision after it
    // comes to nothing.
    std::size_t found;
    std::string warning;  // "" for none
  };
  std::vector<Case> cases;
  cases.push_back({"no conflicts", {Reply::chat_text("[]")}, "生成稿", 0, ""});
  // The first reply answers the check and the second the revision. The revised text is used
  // untrimmed, as in the command.
  cases.push_back(
      {"revised", {Reply::chat_text(conflict), Reply::chat_text("\n修订稿\n")}, "\n修订稿\n", 1, ""});
  cases.push_back({"cut",
                   {Reply::chat_text(conflict), Reply::chat_text("修订").cut_at_limit()},
                   "生成稿",
                   1,
                   "章节 " + std::to_string(id) + " 回炉修订被截断（达到输出上限），保留原正文"});
  cases.push_back({"blank",
                   {Reply::chat_text(conflict), Reply::chat_text(" ")},
                   "生成稿",
                   1,
                   "章节 " + std::to_string(id) + " 回炉返回空内容，保留原正文"});
  // A failed check gives the same text and the same count of 0 as a chapter without conflicts;
  // only the warning tells the two apart.
  cases.push_back({"check fails",
                   {Reply::chat_error(400, "bad")},
                   "生成稿",
                   0,
                   "章节 " + std::to_string(id) + " 自动一致性检查失败（跳过回炉）："});
  for (auto& c : cases) {
    // The cases share one fixture, so the fake is reset before the replies of the next one are
    // queued.
    ai.fake.reset();
    for (auto& r : c.replies) ai.fake.push("*", std::move(r));
    // A new log in each round, so the lines read below belong to this case alone.
    testing::WarnLog warns("tessaly_zoriv_lib::services::ai");
    auto [kept, found] = auto_revise_chapter(*config, *ai.fx.state, "雨夜", "生成稿", work, id);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(found, c.found) << c.name;
    const auto lines = warns.lines();
    if (c.warning.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      // ASSERT stops here if nothing was logged, because lines[0] below needs an entry. The text
      // is compared as a prefix, since the warning of a failed check goes on with the error
      // itself.
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_TRUE(lines[0].starts_with(c.warning)) << c.name << ": " << lines[0];
    }
  }
}

}  // namespace
}  // namespace tz
