// A work's writing style in the system prompt, the stream event payloads, and the workspace delta hook with
// its cancel key.
#include "services/ai/prompt_helpers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/project_store.hpp"
#include "services/ai/stream_event.hpp"
#include "services/app_state.hpp"
#include "shared/utf8.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

// Starts with a blank line because the section is appended straight to the prompt text, with no
// separator added by the caller.
std::string style_section(const std::string& s) {
  return "\n\n【本作品写作风格】" + s + "\n（在不违反上述规则的前提下，全篇文风遵循此要求。）";
}
// The sample stands between two "---" lines, and nothing follows the last one, not even a line
// break.
std::string sample_section(const std::string& s) {
  return "\n\n【本作品文风样本】以下是本作品期望的文风范例，请模仿其句式节奏、用词习惯与叙述语气；只学文风，"
         "不要照搬其中的人物、情节或具体内容：\n---\n" +
         s + "\n---";
}

TEST(AppendStyleToSystem, Cases) {
  // Holds 1500 characters but 1502 bytes, as the last character takes three in UTF-8. A limit
  // counted in bytes would cut this sample, and the case that expects it whole would fail.
  const std::string s1500 = std::string(1499, 'a') + "文";
  // One character over the limit: the b is dropped and an ellipsis takes its place, so the result
  // is s1500 + "…", 1501 characters again.
  const std::string s1501 = s1500 + "b";
  struct Case {
    const char* name;
    std::vector<ChatMessage> messages;
    std::string style;
    std::string sample;
    std::vector<ChatMessage> expected;
  };
  const std::vector<ChatMessage> base = {system_message("规则"), user_message("写")};
  const Case cases[] = {
      {"empty style, white-space sample: unchanged", base, "", " \u3000\n", base},
      {"style only, trimmed",
       base,
       "  冷峻克制 \n",
       "",
       {system_message("规则" + style_section("冷峻克制")), user_message("写")}},
      {"sample only, right after the prompt",
       base,
       "",
       " 风起了。 ",
       {system_message("规则" + sample_section("风起了。")), user_message("写")}},
      {"both, style first",
       base,
       "短句",
       "雪。",
       {system_message("规则" + style_section("短句") + sample_section("雪。")), user_message("写")}},
      {"sample of 1500 whole",
       base,
       "",
       s1500,
       {system_message("规则" + sample_section(s1500)), user_message("写")}},
      {"sample of 1501 cut",
       base,
       "",
       s1501,
       {system_message("规则" + sample_section(s1500 + "…")), user_message("写")}},
      {"first message not system: nothing, even with a system message later",
       {user_message("写"), system_message("规则")},
       "短句",
       "雪。",
       {user_message("写"), system_message("规则")}},
      {"role compared exactly", {{"System", "规则"}}, "短句", "", {{"System", "规则"}}},
      {"empty list", {}, "短句", "雪。", {}},
  };
  for (const auto& c : cases) {
    // The helper changes the list in place, so each case works on a copy of its constant messages.
    std::vector<ChatMessage> m = c.messages;
    append_style_to_system(m, c.style, c.sample);
    EXPECT_EQ(m, c.expected) << c.name;
  }
}

TEST(LoadProjectStyle, LiveMissingAndDeletedWorks) {
  testing::StateFixture fx;
  ProjectInput in;
  in.title = "书";
  in.style_prompt = " 冷峻 ";
  in.style_sample = "雪。\n";
  const std::int64_t id = add_project(fx.state->db, in).value();
  // The stored text comes back with its white space; trimming happens later, in
  // append_style_to_system.
  EXPECT_EQ(load_project_style(*fx.state, id), std::make_pair(std::string(" 冷峻 "), std::string("雪。\n")));
  // An unknown id is no error for the caller: it gives two empty strings, which
  // append_style_to_system takes as nothing to add.
  EXPECT_EQ(load_project_style(*fx.state, 9999), std::make_pair(std::string(), std::string()));
  // After a soft delete the work must read exactly like one that never existed, so its style no
  // longer reaches a prompt.
  ASSERT_TRUE(soft_delete_project(fx.state->db, id));
  EXPECT_EQ(load_project_style(*fx.state, id), std::make_pair(std::string(), std::string()));
}

TEST(StreamEvents, PayloadsInKeyOrder) {
  // The expected value is a raw literal, so its backslash is part of the payload: the quotation
  // mark in the text is sent escaped.
  EXPECT_EQ(stream_event_json(stream_event_delta("雪\"")), R"({"kind":"delta","text":"雪\""})");
  EXPECT_EQ(stream_event_json(stream_event_done("全文")), R"({"kind":"done","text":"全文"})");
  EXPECT_EQ(
      stream_event_json(stream_event_error(AppError::provider(503, ProviderErrorKind::ServerError, "x"))),
      R"({"kind":"error","text":"x"})");
  // A not-found error is shown with its prefix, whereas the provider error above gives only its
  // message, without the status 503.
  EXPECT_EQ(stream_event_json(stream_event_error(AppError::not_found("章"))),
            R"({"kind":"error","text":"未找到: 章"})");
}

// Whatever the text holds, the payload is the compact dump of {"kind","text"} with ill-formed bytes repaired.
TEST(StreamEvents, PayloadsMatchTheTreeDump) {
  // The text with control characters needs its explicit length of 4, because it begins with a zero
  // byte and would otherwise be read as empty.
  const std::string texts[] = {"",
                               "夜雨敲窗",
                               "a\"b\\c/",
                               "\b\f\n\r\t",
                               std::string("\x00\x01\x1f\x7f", 4),
                               "\xF0\x9F\x98\x80",
                               "ab\xE4\xB8",
                               "\x80x\xBF",
                               "\xC0\x80|\xED\xA0\x80|",
                               "\xFF\n\xFE\"",
                               std::string(5000, 'x') + "章"};
  for (const std::string& text : texts) {
    for (const char* kind : {"delta", "done", "error"}) {
      nlohmann::ordered_json tree = nlohmann::ordered_json::object();
      tree["kind"] = kind;
      tree["text"] = text;
      // In the reference dump, -1 means no indentation and false keeps non-ASCII characters
      // unescaped. The replace handler puts U+FFFD where bytes are ill-formed; the default handler
      // would throw on them.
      EXPECT_EQ(stream_event_json({kind, text}),
                tree.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
          << text.substr(0, 20);
    }
  }
}

class ThrowingHandle : public AppHandle {
 public:
  Result<std::filesystem::path> data_dir() const override { return std::filesystem::path("/nonexistent"); }
  // The exception has to be caught inside the hook; if it escaped, the test using this handle
  // would fail.
  void emit(const std::string&, const std::string&) override { throw std::runtime_error("no window"); }
};

TEST(WorkspaceDeltaHook, EmitsThenAnswersTheCancelKey) {
  testing::StateFixture fx;
  AppState* state = fx.state.get();
  HeadlessHandle handle(fx.data_dir());

  // Never registered: not cancelled; no state: never cancelled.
  EXPECT_FALSE(is_workspace_cancelled(state));
  EXPECT_FALSE(is_workspace_cancelled(nullptr));

  state->cancel_flags.register_cancel_flag(kWorkspaceCancelKey);
  bool received = false;
  // The return value answers "stop?", so false means go on. The received flag is set through the
  // reference and tells the caller that at least one piece arrived.
  EXPECT_FALSE(emit_chapter_stream_delta(received, handle, state, "一"));
  EXPECT_TRUE(received);
  state->cancel_flags.request_cancel(kWorkspaceCancelKey);
  // The piece that follows the cancel still goes out, and the hook answers stop.
  EXPECT_TRUE(emit_chapter_stream_delta(received, handle, state, "二"));
  // The general hook takes the event name as an argument and has no received flag, yet it obeys
  // the same workspace cancel key.
  EXPECT_TRUE(emit_stream_delta(handle, state, kEventStream, "三"));
  const auto events = handle.events();
  // Three events for three calls, two of them made after the cancel, show that sending does not
  // depend on the flag.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], std::make_pair(std::string("ai://chapter-stream"),
                                      std::string(R"({"kind":"delta","text":"一"})")));
  EXPECT_EQ(events[1].second, R"({"kind":"delta","text":"二"})");
  EXPECT_EQ(events[2].first, "ai://stream");

  // A fresh registration clears the cancel; a failing window never stops the stream.
  state->cancel_flags.register_cancel_flag(kWorkspaceCancelKey);
  ThrowingHandle broken;
  // Reset so that the true expected below can only come from the call whose emit throws.
  received = false;
  EXPECT_FALSE(emit_chapter_stream_delta(received, broken, state, "四"));
  EXPECT_TRUE(received);

  // A registry that cannot answer never stops a stream.
  state->cancel_flags.request_cancel(kWorkspaceCancelKey);
  state->cancel_flags.poison_for_test();
  EXPECT_FALSE(is_workspace_cancelled(state));
}

}  // namespace
}  // namespace tz
