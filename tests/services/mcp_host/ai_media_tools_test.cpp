// The AI and media tools against the fake provider: the provider texts, refusals of read-only tokens, the
// stored summary, the outline's stream events, a shot image with its absolute path, counts that saturate,
// and fresh cancel flags for each call.
#include <gtest/gtest.h>

#include <fstream>

#include "database/chapter_store.hpp"
#include "database/storyboard_store.hpp"
#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "services/ai/provider.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/host.hpp"
#include "support/ai_fixture.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;
using fake::Reply;

class AiMediaToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mcp_app_handle_slot()) set_mcp_app_handle(ai.fx.handle);
  }
  ToolResult run(const std::string& tool, const Json& args, const McpCaller& caller = {}) {
    return dispatch_mcp_tool(*ai.fx.state, RpcReq{tool, args}, caller);
  }
  std::int64_t chapter(std::int64_t project, const std::string& content) {
    ChapterInput in;
    in.project_id = project;
    in.title = "第一章";
    in.content = content;
    return add_chapter(ai.fx.state->db, in).value();
  }
  testing::AiFixture ai;
};

TEST_F(AiMediaToolsTest, ProviderTextsAndReadOnlyRefusals) {
  const auto p = ai.add_work();
  const auto c = chapter(p, "正文一段");
  auto r = run("ai_summarize_chapter", {{"chapterId", c}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, "error");
  EXPECT_EQ(r.error().message, "尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用");
  McpCaller ro;
  ro.is_token = true;
  ro.read_only = true;
  for (const char* tool : {"ai_review_chapter", "ai_generate_outline", "ai_suggest_topics"}) {
    auto d = run(tool, Json::object(), ro);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, std::string("只读 token 无权调用 AI 工具「") + tool + "」");
  }
  for (const char* tool : {"generate_shot_image", "recommend_character_voice", "generate_chapter_film"}) {
    auto d = run(tool, Json::object(), ro);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().kind, "denied");
    EXPECT_EQ(d.error().message, std::string("只读 token 无权调用媒体生成工具「") + tool + "」");
  }
  // Required keys come first, in order.
  EXPECT_EQ(run("ai_review_chapter", {{"chapterId", c}}).error().message, "缺少参数 projectId（整数）");
  EXPECT_EQ(run("ai_generate_character", {{"name", "  "}}).error().message, "缺少参数 name（非空字符串）");
}

TEST_F(AiMediaToolsTest, TheSummaryIsAnsweredAndStored) {
  ai.add_chat();
  const auto p = ai.add_work();
  const auto c = chapter(p, "夜里下了雪，他独自出门。");
  ai.fake.push("*", Reply::chat_text("  雪夜独行。 "));
  auto r = run("ai_summarize_chapter", {{"chapterId", c}, {"providerId", "1"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, Json({{"summary", "雪夜独行。"}}));
  EXPECT_EQ(get_chapter_or_not_found(ai.fx.state->db, c)->summary, "雪夜独行。");
  // A chapter of a work outside a token's set is refused before the provider is asked.
  McpCaller scoped;
  scoped.is_token = true;
  scoped.project_ids = std::set<std::int64_t>{p + 1};
  EXPECT_EQ(run("ai_summarize_chapter", {{"chapterId", c}}, scoped).error().kind, "denied");
  EXPECT_EQ(ai.fake.request_count(), 1u);
}

TEST_F(AiMediaToolsTest, TheOutlineStreamsToTheWindowAndAnswersTheWholeText) {
  ai.add_chat();
  ai.fake.push("*", Reply::chat_text("# 第一卷\n1. 雨夜 | 遇袭\n"));
  auto r = run("ai_generate_outline", {{"premise", "雨夜"}, {"chapterCount", 4294967297ull}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["outline"], "# 第一卷\n1. 雨夜 | 遇袭\n");
  auto events = ai.events("ai://outline-stream");
  ASSERT_GE(events.size(), 2u);
  std::string joined;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["kind"], "delta");
    joined += events[i]["text"].get<std::string>();
  }
  EXPECT_EQ(joined, "# 第一卷\n1. 雨夜 | 遇袭\n");
  EXPECT_EQ(events.back()["kind"], "done");
  // No storyboard events from any tool.
  EXPECT_TRUE(ai.events("ai://storyboard-progress").empty());
}

TEST(ToolCountTest, CountsAboveThirtyTwoBitsSaturate) {
  const Json args =
      Json::parse(R"({"big":4294967297,"max":4294967295,"small":8,"neg":-1,"huge":18446744073709551615})");
  EXPECT_EQ(opt_count(args, "big"), 4294967295u);
  EXPECT_EQ(opt_count(args, "huge"), 4294967295u);
  EXPECT_EQ(opt_count(args, "max"), 4294967295u);
  EXPECT_EQ(opt_count(args, "small"), 8u);
  EXPECT_EQ(opt_count(args, "neg"), std::nullopt);
}

TEST_F(AiMediaToolsTest, AShotImageAnswersTheShotWithItsFile) {
  ApiProviderInput in{"图", ai.fake.url("/v1"), "img-model", "image", true, true, "sk-shot-key-0001", {}};
  ASSERT_TRUE(create_provider(*ai.fx.state, in));
  const auto p = ai.add_work();
  const auto c = chapter(p, "正文");
  StoryboardShotInput si;
  si.project_id = p;
  si.chapter_id = c;
  si.image_prompt = "灯塔";
  const auto s = insert_shot(ai.fx.state->db, si).value();
  // A cancel asked of an earlier run of this shot does not stop this one.
  ai.fx.state->cancel_flags.request_cancel("img:" + std::to_string(s));
  auto r = run("generate_shot_image", {{"shotId", s}});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->contains("image_absolute_path")) << r->dump();
  const fs::path file = (*r)["image_absolute_path"].get<std::string>();
  EXPECT_EQ(file, mcp_app_data_dir().value() / (*r)["image_path"].get<std::string>());
  std::ifstream in_file(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, fake::builtin_png());
}

}  // namespace
}  // namespace tz::mcp
