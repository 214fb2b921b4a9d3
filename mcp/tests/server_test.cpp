// The MCP server: handshake, methods, tool calls, the error report, and the built program end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "server.hpp"
#include "support.hpp"
#include "text.hpp"

namespace tessaly_zoriv_mcp {
namespace {

using nlohmann::json;
using testing::FakeDesktop;
using testing::TempDir;

// These tests feed JSON-RPC lines to an MCP session and check the lines it writes back, first in
// this process and then through the built program. In the process, answers arrive through a
// callback; tool calls run beside the reading, so a test calls drain() before it relies on their
// answers. A session has to see initialize before other requests, with ping as the exception. Tool
// calls go on to a fake desktop program, whose handler can hold a request back to fix the order of
// events. The program tests compare standard output, standard error and exit status.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})";

// A session whose answers are collected in memory, against a fake desktop program.
class Session : public ::testing::Test {
 protected:
  Session() {
    // The endpoint file is written first because the environment built below contains its path.
    endpoint_ = dir_.write("mcp-rpc.json", testing::endpoint_file(desktop_.url(), "tok"));
    server_.http = std::make_shared<HttpClient>();
    server_.source = "test-source";
    server_.env = testing::env_of({{"TESSALYCOMIC_RPC_ENDPOINT", endpoint_}});
    session_ = std::make_unique<McpSession>(server_, [this](const std::string& line) {
      // Tool calls may be answered from other threads than the one feeding lines, so the list is
      // changed only under the lock.
      std::lock_guard guard(lock_);
      lines_.push_back(json::parse(line));
    });
  }
  // The session ends first, while the callback's lock_ and lines_ and the fake desktop still
  // exist. Being declared last gives the same order; the reset makes it explicit.
  ~Session() override { session_.reset(); }

  void open() {
    ASSERT_EQ(session_->on_line(kInitialize), McpSession::Phase::Serving);
    session_->on_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    // The initialize answer is thrown away, so that a test's first take() or ask() sees only what
    // it caused itself.
    take();
  }
  // Sends a request and returns its answer (waiting for tool calls to finish).
  json ask(const json& request) {
    session_->on_line(request.dump());
    // Without waiting here, a tool call would often have no answer yet and take() would come back
    // empty.
    session_->drain();
    auto answers = take();
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one. The line below therefore has to cope with an empty list.
    EXPECT_EQ(answers.size(), 1u) << request.dump();
    return answers.empty() ? json() : answers.back();
  }
  json call(const std::string& tool, const json& arguments) {
    // The id is fixed at 7. That works because ask() waits for the answer, so two calls made this
    // way are not out at the same time.
    return ask({{"jsonrpc", "2.0"},
                {"id", 7},
                {"method", "tools/call"},
                {"params", {{"name", tool}, {"arguments", arguments}}}});
  }
  std::vector<json> take() {
    std::lock_guard guard(lock_);
    // The exchange leaves an empty list behind, so an answer is handed out once and later checks
    // count only new lines.
    return std::exchange(lines_, {});
  }

  TempDir dir_;
  FakeDesktop desktop_;
  std::string endpoint_;
  BridgeServer server_;
  std::mutex lock_;
  std::vector<json> lines_;
  std::unique_ptr<McpSession> session_;
};

TEST_F(Session, HandshakeNegotiatesTheVersionAndAnswersPingsFirst) {
  // A ping is answered before the handshake and does not move it on.
  EXPECT_EQ(session_->on_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
            McpSession::Phase::AwaitingInitialize);
  EXPECT_EQ(session_->on_line("this is not json"), McpSession::Phase::AwaitingInitialize);
  EXPECT_EQ(
      session_->on_line(
          R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"),
      McpSession::Phase::Serving);
  auto answers = take();
  // Three lines went in and two answers came out: the line that is not JSON was skipped without an
  // error reply.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));
  const json& info = answers[1]["result"];
  EXPECT_EQ(answers[1]["id"], 1);
  // The client's older version is accepted and echoed.
  EXPECT_EQ(info["protocolVersion"], "2024-11-05");
  EXPECT_EQ(info["capabilities"], json::parse(R"({"tools":{}})"));
  EXPECT_EQ(info["serverInfo"].size(), 2u);
  EXPECT_EQ(info["instructions"], std::string(instructions_text()));
  EXPECT_EQ(info.size(), 4u);

  // Only the first initialize negotiates.
  const json again = ask(json::parse(R"({"jsonrpc":"2.0","id":2,"method":"initialize",
                                         "params":{"protocolVersion":"2024-11-05"}})"));
  // The repeat asks for 2024-11-05 again but gets the server's own version, so the two answers
  // cannot be mixed up.
  EXPECT_EQ(again["result"]["protocolVersion"], "2025-11-25");
}

// The answer line of a tool result, with its text escaped into place, is the line the JSON library writes
// from the whole message: escapes, control characters, non-ASCII, both ids and both flags.
TEST(ToolResultLine, ReadsAsTheLibraryWritesTheWholeMessage) {
  // The fourth text looks like the end of an answer line. If its quote were not escaped, it would
  // close the message early and flip the error flag.
  std::vector<std::string> texts = {"", "[\n  {\n    \"title\": \"第一章 \\\"开端\\\"\"\n  }\n]",
                                    std::string("\b\f\n\r\t\x01\x1f\x7f\"\\/ 😀"), "\"}],\"isError\":false}}",
                                    "bad \xff byte"};
  // Each character that must be escaped at every place of an eight-byte word, among plain and wide ones.
  std::string placed;
  for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
    // The run of plain bytes before the special character grows from none to eight, so the
    // character moves through the word and past its end. The wide characters and the DEL byte that
    // follow must pass through unescaped.
    for (int at = 0; at < 9; ++at)
      placed += std::string(static_cast<std::size_t>(at), 'a') + special + "章节 ~\x7f";
  }
  texts.push_back(placed);
  // Long texts, escaped a part at a time: one that grows six times, one of long plain runs.
  texts.push_back(std::string(10000, '\x01'));
  // Here long runs without escapes meet a single quote in the middle and a line break at the very
  // end.
  texts.push_back(std::string(9000, 'x') + "\"" + std::string(9000, 'y') + "\n");
  // Characters that straddle the end of a part, and bytes that are not UTF-8 far into a long text, after
  // much of it was escaped: overlong, surrogate, past U+10FFFF, cut short, a lone continuation.
  for (const std::size_t at : {4093u, 4094u, 4095u, 4096u, 8190u}) {
    // The emoji takes four bytes: starting at 4093 it covers 4093 to 4096, and starting at 8190 it
    // covers 8190 to 8193, so it crosses a multiple of 4096. The quotes before it double in size
    // when escaped.
    texts.push_back(std::string(at, '"') + "😀章" + std::string(10, '\n'));
  }
  for (const char* bad :
       {"\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe7\xab", "\x80", "\xff"}) {
    texts.push_back(std::string(5000, '"') + "章" + bad + "节");
    // The bad bytes start at offset 4095 and also end the text, so a cut sequence meets the edge
    // and the end of input at once.
    texts.push_back(std::string(4095, 'a') + bad);
  }
  // The string id contains quotes, so the id needs escaping as well as the text.
  for (const json& id : {json(7), json("id-\"x\"")}) {
    for (const auto& text : texts) {
      for (const bool is_error : {false, true}) {
        const ToolResult r{text, is_error};
        // ordered_json keeps the members as listed: jsonrpc, id, result. The sorted json type
        // would put id first and the lines could not be equal.
        const nlohmann::ordered_json whole = {{"jsonrpc", "2.0"}, {"id", id}, {"result", r.to_json()}};
        // With the replace handler the library writes U+FFFD for invalid bytes; its default is to
        // throw, which would leave nothing to compare with.
        EXPECT_EQ(tool_result_line(id, r), whole.dump(-1, ' ', false, json::error_handler_t::replace))
            << text;
      }
    }
  }
}

// The quick check agrees with a strict reading, whatever number of ASCII bytes lies before the sequence.
TEST(Utf8Check, AgreesWithAStrictReadingAtEveryOffset) {
  // The valid rows include the lowest two-byte character, C2 80, and the highest code point, F4 8F
  // BF BF. The others sit just outside the rules: overlong forms, a surrogate, a value past
  // U+10FFFF, sequences cut short, a lone continuation byte and FF.
  const std::vector<std::pair<std::string, bool>> sequences = {{"章", true},
                                                               {"😀", true},
                                                               {"\xc2\x80", true},
                                                               {"\xf4\x8f\xbf\xbf", true},
                                                               {"\xc0\x80", false},
                                                               {"\xe0\x80\x80", false},
                                                               {"\xed\xa0\x80", false},
                                                               {"\xf4\x90\x80\x80", false},
                                                               {"\xe7\xab", false},
                                                               {"\x80", false},
                                                               {"\xff", false},
                                                               {"\xf0\x9f\x98", false}};
  for (const auto& [sequence, valid] : sequences) {
    // Zero to 17 bytes of ASCII put the sequence at every place of two eight-byte words and just
    // beyond them.
    for (std::size_t before = 0; before < 18; ++before) {
      // A cut sequence can fail because the text ends or because an ASCII byte stands where a
      // continuation is due; the three endings cover both, with the nine bytes adding more than a
      // full word.
      for (const std::string& after : {std::string(), std::string("x"), std::string(9, 'y')}) {
        const std::string text = std::string(before, 'a') + sequence + after;
        EXPECT_EQ(is_valid_utf8(text), valid) << before << " " << debug_quoted(text);
      }
    }
  }
}

TEST(Handshake, VersionIsTheSmallerOfClientAndServer) {
  // Versions are compared as text. "2025-11-2" is a prefix of "2025-11-25" and so the smaller one,
  // which is why it is echoed though it is no real date form; "2025-11-25x" is larger and gets the
  // server's version.
  const std::vector<std::pair<std::string, std::string>> cases = {{"2024-11-05", "2024-11-05"},
                                                                  {"2025-11-25", "2025-11-25"},
                                                                  {"2026-01-01", "2025-11-25"},
                                                                  {"2025-11-2", "2025-11-2"},
                                                                  {"2025-11-25x", "2025-11-25"}};
  BridgeServer server{std::make_shared<HttpClient>(), "s", testing::env_of({})};
  for (const auto& [asked, answered] : cases) {
    std::vector<json> out;
    McpSession session(server, [&](const std::string& line) { out.push_back(json::parse(line)); });
    session.on_line(json{
        {"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", asked}}}}
                        .dump());
    // The initialize answer is written before on_line returns, so no drain() is needed here.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["result"]["protocolVersion"], answered) << asked;
  }
}

TEST(Handshake, AnythingButInitializeFirstFailsWithoutAnswer) {
  BridgeServer server{std::make_shared<HttpClient>(), "s", testing::env_of({})};
  // One of each kind of message: a request, a notification and a response.
  for (const char* first : {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                            R"({"jsonrpc":"2.0","id":1,"result":{}})"}) {
    std::vector<std::string> out;
    McpSession session(server, [&](const std::string& line) { out.push_back(line); });
    EXPECT_EQ(session.on_line(first), McpSession::Phase::Failed);
    // The cause quotes the message as the library prints it, with sorted keys, so "id" comes
    // before "jsonrpc" whatever order the client used.
    EXPECT_EQ(session.failure_cause(),
              "expect initialized request, but received: " + json::parse(first).dump());
    // Even the request, which has an id that could be answered, gets no reply.
    EXPECT_TRUE(out.empty());
  }
  std::vector<std::string> out;
  McpSession session(server, [&](const std::string& line) { out.push_back(line); });
  // Input that ends before any message is also a failed handshake, with a cause of its own.
  EXPECT_EQ(session.on_end_of_input(), McpSession::Phase::Failed);
  EXPECT_EQ(session.failure_cause(), "connection closed: initialize request");
}

TEST_F(Session, MethodsAnsweredAndRefused) {
  open();
  struct Case {
    std::string method;
    std::string answer;  // "result" or "error" member
  };
  // The list methods for features without content answer with empty lists, so a client that probes
  // them gets no error. The others get -32601, the JSON-RPC code for an unknown method, with the
  // method name as the message.
  const std::vector<Case> cases = {
      {"ping", R"({"result":{}})"},
      {"completion/complete", R"({"result":{"completion":{"values":[]}}})"},
      {"prompts/list", R"({"result":{"prompts":[]}})"},
      {"resources/list", R"({"result":{"resources":[]}})"},
      {"resources/templates/list", R"({"result":{"resourceTemplates":[]}})"},
      {"resources/read", R"({"error":{"code":-32601,"message":"resources/read"}})"},
      {"logging/setLevel", R"({"error":{"code":-32601,"message":"logging/setLevel"}})"},
      {"tasks/get", R"({"error":{"code":-32601,"message":"tasks/get"}})"},
      {"made/up", R"({"error":{"code":-32601,"message":"made/up"}})"},
  };
  for (const auto& c : cases) {
    // The table holds just the result or error part; the common members are added here, and
    // comparing whole objects also catches extra ones.
    json expected = json::parse(c.answer);
    expected["jsonrpc"] = "2.0";
    expected["id"] = "x";
    EXPECT_EQ(ask({{"jsonrpc", "2.0"}, {"id", "x"}, {"method", c.method}}), expected) << c.method;
  }
  // Notifications, responses and lines that are not messages get no answer.
  session_->on_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  session_->on_line(R"({"jsonrpc":"2.0","id":9,"result":{}})");
  // This is valid JSON but no message object, and it is skipped like the empty line after it.
  session_->on_line("[1,2]");
  session_->on_line("");
  EXPECT_TRUE(take().empty());

  // Id 3 was named in the cancellation above while no such call was out. That notice must not
  // swallow this later request.
  const json list = ask(json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"));
  // The tools member stands alone, so the whole list comes in one answer with no cursor for a next
  // page.
  EXPECT_EQ(list["result"].size(), 1u);
  // Adding or removing a tool changes this count, and the one in the program test further down.
  EXPECT_EQ(list["result"]["tools"].size(), 74u);
}

TEST_F(Session, ToolCallRefusalsSendNothing) {
  open();
  struct Case {
    json params;
    int code;
    std::string message;
  };
  // The rows fix the order of the checks. An unknown tool with a task gets the task error, -32603,
  // so the task is looked at before the name is found missing; a known tool with a task gets
  // -32602. Leaving out arguments reads the same as passing an empty object.
  const std::vector<Case> cases = {
      {{{"name", "no_such_tool"}}, -32602, "tool not found"},
      {{{"name", "list_projects"}, {"task", json::object()}},
       -32602,
       "Tool does not support task-based invocation"},
      {{{"name", "no_such_tool"}, {"task", json::object()}}, -32603, "Task processing not implemented"},
      {{{"name", "get_chapter"}, {"arguments", json::object()}},
       -32602,
       "failed to deserialize parameters: missing field `chapter_id`"},
      {{{"name", "get_chapter"}}, -32602, "failed to deserialize parameters: missing field `chapter_id`"},
      {{{"name", "ai_review_chapter"}, {"arguments", {{"project_id", 1}}}},
       -32602,
       "failed to deserialize parameters: missing field `chapter_id`"},
      {{{"arguments", json::object()}}, -32602, "missing field `name`"},
  };
  for (const auto& c : cases) {
    const json answer = ask({{"jsonrpc", "2.0"}, {"id", 5}, {"method", "tools/call"}, {"params", c.params}});
    EXPECT_EQ(answer["error"], json({{"code", c.code}, {"message", c.message}})) << c.params.dump();
    // These are protocol errors, so the answer has no result member. A refusal by the desktop, in
    // contrast, comes back as a result with isError set.
    EXPECT_FALSE(answer.contains("result"));
  }
  // Required arguments are checked in the bridge, before any request goes out.
  EXPECT_TRUE(desktop_.seen().empty());
}

TEST_F(Session, LinesNestedDeeperThanAnyMessageAreSkippedWithoutTakingTheProcessDown) {
  const std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const std::string deep_call =
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_projects","arguments":{"z":)" +
      deep + "}}}";
  // Before the handshake such a line neither fails it nor is echoed into the failure cause.
  EXPECT_EQ(session_->on_line(deep_call), McpSession::Phase::AwaitingInitialize);
  open();
  EXPECT_EQ(session_->on_line(deep_call), McpSession::Phase::Serving);
  // A modest depth is still read, and brackets inside texts do not count.
  const std::string nested = std::string(20, '[') + std::string(20, ']');
  // Twenty levels are well within the limit, and the argument "z" does not make the call fail.
  EXPECT_EQ(call("list_projects", json::parse(R"({"z":)" + nested + "}"))["result"]["isError"], false);
  // The text starts with a quote and a backslash, which are escaped on the line. A depth counter
  // that lost track of escapes would think the string had ended and count the 300 brackets.
  const std::string brackets = "\"\\" + std::string(300, '[') + "{";
  EXPECT_EQ(call("list_projects", {{"z", brackets}})["result"]["isError"], false);
  // Two calls reached the desktop, the shallow one and the one with brackets in a string. The two
  // deep lines were not forwarded.
  EXPECT_EQ(desktop_.seen().size(), 2u);
  EXPECT_EQ(ask(json::parse(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"))["result"], json::object());
}

TEST_F(Session, ToolCallForwardsAndReturnsTheDesktopsAnswer) {
  open();
  desktop_.reply_ok(json::parse(R"({"title":"雪中","id":5})"));
  // The request seen below carries the chapter as "id" and no "extra": arguments are renamed to
  // the desktop's names, and unknown ones are dropped.
  const json ok = call("get_chapter", {{"chapter_id", 5}, {"extra", "x"}});
  EXPECT_EQ(ok["id"], 7);
  EXPECT_EQ(ok["result"],
            json::parse(R"({"content":[{"type":"text","text":"{\n  \"id\": 5,\n  \"title\": \"雪中\"\n}"}],
                                          "isError":false})"));
  desktop_.reply(401, R"({"ok":false,"kind":"auth","error":"无效 token"})");
  // The desktop's refusal is delivered as a normal result with isError true, so the client can
  // read the reason.
  const json refused = call("list_projects", json::object());
  EXPECT_EQ(refused["result"],
            json::parse(R"({"content":[{"type":"text","text":"[auth] 无效 token"}],"isError":true})"));
  const auto seen = desktop_.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Parsed before comparing, since the order of keys is not the point of this test.
  EXPECT_EQ(json::parse(seen[0].body),
            json::parse(R"({"args":{"id":5},"source":"test-source","tool":"get_chapter"})"));
  EXPECT_EQ(json::parse(seen[1].body),
            json::parse(R"({"args":{},"source":"test-source","tool":"list_projects"})"));
}

TEST_F(Session, AReplyPastTheLineLimitFailsTheCallAndTheSessionGoesOn) {
  open();
  // The 64 KiB left free make room for the message around the text, so the line ends up just under
  // the limit.
  const std::string just_fits(kMaxReplyLineBytes - 64 * 1024, 'x');
  desktop_.reply_ok(json{{"content", just_fits}});
  const json fits = call("get_chapter", {{"chapter_id", 5}});
  EXPECT_EQ(fits["result"]["isError"], false);
  EXPECT_LE(fits.dump().size(), kMaxReplyLineBytes);
  // A quote is escaped in the text and again in the message: the line, not the text, is what is measured.
  desktop_.reply_ok(json{{"content", std::string(3u << 20, '"')}});
  // Each quote is two bytes in the printed text and four on the line. The 3 MiB of quotes make
  // about 6 MiB of text, which would pass, but about 12 MiB of line, which does not.
  EXPECT_EQ(call("get_chapter", {{"chapter_id", 5}})["result"]["isError"], true);

  const std::string chapter(12u << 20, 'x');
  desktop_.reply_ok(json{{"content", chapter}});
  const json big = call("get_chapter", {{"chapter_id", 5}});
  ASSERT_EQ(big["result"]["isError"], true);
  const std::string text = big["result"]["content"][0]["text"];
  // The message gives the size that was reached and the limit, so the reader can judge how far to
  // cut the request down.
  EXPECT_NE(text.find("约 12.0 MiB"), std::string::npos) << text;
  EXPECT_NE(text.find("8 MiB"), std::string::npos) << text;
  // It names the arguments that read the same in pages, not the tool that just failed alone.
  for (const char* part :
       {"list_chapters 传 offset / limit", "total", "get_chapter 传 offset / limit", "content_length"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << ": " << text;
  }
  // The refusal replaces the text instead of quoting it, so its own line stays small.
  EXPECT_LT(big.dump().size(), 4096u);

  desktop_.reply_ok(json::parse(R"({"id":6})"));
  // An oversized reply ends just that call; the next one on the same session is answered in full.
  const json next = call("get_chapter", {{"chapter_id", 6}});
  EXPECT_EQ(next["result"]["isError"], false);
  EXPECT_EQ(next["result"]["content"][0]["text"], "{\n  \"id\": 6\n}");
}

TEST_F(Session, SlowCallsRunSideBySideAndAnswerInTheirOwnOrder) {
  open();
  // This mutex guards arrived and release_first, which the fake's handlers and the test both use.
  // It is separate from lock_, which guards the answers.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool release_first = false;
  desktop_.on_post([&](const tz::http::ServerRequest& req, tz::http::ServerResponse& res) {
    std::unique_lock guard(m);
    ++arrived;
    cv.notify_all();
    // The first call is held until the second one has been answered.
    const bool first = json::parse(req.body())["args"]["chapterId"] == 1;
    // Waiting releases the mutex, so the second request can enter the handler while the first is
    // held. The time limit keeps a session that ran calls one after another from hanging the test.
    if (first) cv.wait_for(guard, std::chrono::seconds(30), [&] { return release_first; });
    res.set_body(json{{"ok", true}, {"data", first ? "slow" : "quick"}}.dump(), "application/json");
  });
  session_->on_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_film_tasks","arguments":{"chapter_id":1}}})");
  {
    std::unique_lock guard(m);
    // The second call is sent only after the first has reached the desktop, so the order of
    // arrival does not depend on thread timing.
    cv.wait_for(guard, std::chrono::seconds(30), [&] { return arrived == 1; });
  }
  session_->on_line(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_film_tasks","arguments":{"chapter_id":2}}})");
  std::vector<json> answers;
  // Polling instead of drain(), which would wait for the held first call as well. 3000 rounds of
  // 10 ms give the quick answer up to 30 seconds.
  for (int i = 0; i < 3000 && answers.empty(); ++i) {
    answers = take();
    if (answers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard guard(m);
    // The first call is let go only after the quick answer was collected, or the polling gave up.
    release_first = true;
    cv.notify_all();
  }
  session_->drain();
  // Appended after the polled ones, so the vector keeps the order in which the answers were
  // written.
  for (auto& a : take()) answers.push_back(a);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(arrived, 2);
  // The answer to the later request comes first: answers are written as they are ready, and the
  // client matches them by id.
  EXPECT_EQ(answers[0]["id"], 2);
  EXPECT_EQ(answers[0]["result"]["content"][0]["text"], "\"quick\"");
  EXPECT_EQ(answers[1]["id"], 1);
}

TEST_F(Session, CancelledCallGetsNoAnswer) {
  open();
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, release = false;
  desktop_.on_post([&](const tz::http::ServerRequest&, tz::http::ServerResponse& res) {
    std::unique_lock guard(m);
    arrived = true;
    cv.notify_all();
    // The handler holds its reply here until the cancellation has been handed to the session.
    cv.wait_for(guard, std::chrono::seconds(30), [&] { return release; });
    res.set_body(R"({"ok":true,"data":1})", "application/json");
  });
  session_->on_line(R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"list_projects"}})");
  {
    std::unique_lock guard(m);
    cv.wait_for(guard, std::chrono::seconds(30), [&] { return arrived; });
    // Sent while the mutex is held. The handler cannot go on without that mutex, so the desktop's
    // reply cannot overtake the cancellation.
    session_->on_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"c1"}})");
    release = true;
    cv.notify_all();
  }
  // The desktop does reply after the release, so the empty list below shows that the answer was
  // dropped, not just late.
  session_->drain();
  EXPECT_TRUE(take().empty());
  // The same id used again later is answered normally.
  desktop_.reply_ok(2);
  // A cancellation ends with the call it named. If the id stayed marked, this second use would get
  // no answer.
  EXPECT_EQ(ask(json::parse(
                R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"list_projects"}})"))
                ["result"]["content"][0]["text"],
            "2");
}

TEST(ErrorReport, ChainsCausesLikeTheReportReaderExpects) {
  // A single cause stands without a number, indented by four spaces.
  EXPECT_EQ(error_report("启动 MCP stdio server 失败", {"connection closed: initialize request"}),
            "Error: 启动 MCP stdio server 失败\n\nCaused by:\n    connection closed: initialize request\n");
  // Two or more causes are numbered from 0, and the second line of a cause is lined up under its
  // text, three columns further in than the number.
  EXPECT_EQ(error_report("m", {"a\nb", "c"}), "Error: m\n\nCaused by:\n    0: a\n       b\n    1: c\n");
  EXPECT_EQ(error_report("m", {"one\ntwo"}), "Error: m\n\nCaused by:\n    one\n    two\n");
  // Without causes the "Caused by" part is left out altogether.
  EXPECT_EQ(error_report("m", {}), "Error: m\n");
}

// --- the built program
// --------------------------------------------------------------------------------------

std::string lines(std::initializer_list<std::string> messages) {
  std::string out;
  // The last message gets its line break too, so the program sees only complete lines before the
  // input ends.
  for (const auto& m : messages) out += m + "\n";
  return out;
}

TEST(Program, ListsToolsAndExitsCleanlyAtEndOfInput) {
  // The home directory does not exist and no endpoint is named, so this also shows that the
  // handshake and the tool list work without a desktop program.
  const auto r = testing::run_bridge(
      {"HOME=/nonexistent"}, lines({kInitialize, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                    R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}));
  EXPECT_EQ(r.status, 0);
  // Standard error holds just the start line, with the default source because the variable is not
  // set.
  EXPECT_EQ(r.err, "tessaly-comic-mcp: 启动 (source=Claude (sidecar))\n");
  const auto out = r.out_lines();
  // Two answers for three lines, as the notification gets none. Standard output carries protocol
  // lines only.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(json::parse(out[0])["result"]["protocolVersion"], "2025-06-18");
  const json tools = json::parse(out[1])["result"]["tools"];
  ASSERT_EQ(tools.size(), 74u);
  // The first and last names pin both ends of the list.
  EXPECT_EQ(tools.front()["name"], "ai_check_consistency");
  EXPECT_EQ(tools.back()["name"], "update_worldbuilding");
}

TEST(Program, FailedHandshakeReportsOnStandardErrorOnly) {
  // The source variable is set but empty and is taken as it is, so the start line shows nothing
  // after "source=" instead of the default.
  const auto r =
      testing::run_bridge({"TESSALYCOMIC_MCP_SOURCE="},
                          lines({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", kInitialize}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tessaly-comic-mcp: 启动 (source=)\nError: 启动 MCP stdio server 失败\n\nCaused by:\n"
            "    expect initialized request, but received: "
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\"}\n");

  // Empty input fails the handshake in the same way, with the closed connection as its cause.
  const auto closed = testing::run_bridge({}, "");
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.out, "");
  EXPECT_EQ(
      closed.err,
      "tessaly-comic-mcp: 启动 (source=Claude (sidecar))\nError: 启动 MCP stdio server 失败\n\nCaused by:\n"
      "    connection closed: initialize request\n");
}

TEST(Program, AnswersCallsInFlightAtEndOfInputAndNeverWritesTheToken) {
  FakeDesktop desktop;
  TempDir dir;
  const std::string endpoint = dir.write("mcp-rpc.json", testing::endpoint_file(desktop.url(), "run-token"));
  desktop.reply_ok(json::array({json{{"id", 1}, {"title", "书"}}}));
  // Input ends right after the call, with no pause for its answer, and the initialized
  // notification is left out. The program still has to finish the call before it exits.
  const auto r = testing::run_bridge(
      {"TESSALYCOMIC_RPC_ENDPOINT=" + endpoint, "TESSALYCOMIC_TOKEN=secret-stored-token",
       "TESSALYCOMIC_MCP_SOURCE=Cursor"},
      lines({kInitialize,
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_projects"}})"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "tessaly-comic-mcp: 启动 (source=Cursor)\n");
  const auto out = r.out_lines();
  // The second line is the tool's answer, written although the input had already ended.
  ASSERT_EQ(out.size(), 2u);
  const json answer = json::parse(out[1]);
  EXPECT_EQ(answer["result"]["isError"], false);
  EXPECT_EQ(answer["result"]["content"][0]["text"], "[\n  {\n    \"id\": 1,\n    \"title\": \"书\"\n  }\n]");
  ASSERT_EQ(desktop.seen().size(), 1u);
  // The variable's token was sent and not the "run-token" of the file.
  EXPECT_EQ(desktop.seen()[0].authorization, "Bearer secret-stored-token");
  EXPECT_EQ(json::parse(desktop.seen()[0].body)["source"], "Cursor");
  // The token is known to have been in use, so checking both streams for it is meaningful.
  EXPECT_EQ(r.out.find("secret-stored-token"), std::string::npos);
  EXPECT_EQ(r.err.find("secret-stored-token"), std::string::npos);
}

TEST(Program, KeepsReadingWhileCallsAreInFlight) {
  // The first call is held at the desktop until the second one arrives there, so the program must read and
  // send the second call (and answer a ping) while the first is still out.
  FakeDesktop desktop;
  TempDir dir;
  const std::string endpoint = dir.write("mcp-rpc.json", testing::endpoint_file(desktop.url(), "tok"));
  std::mutex m;
  std::condition_variable cv;
  bool second_arrived = false;
  // Set by the first request's handler: true only if the second request arrived while the first
  // was still being held.
  bool first_saw_second = false;
  desktop.on_post([&](const tz::http::ServerRequest& req, tz::http::ServerResponse& res) {
    const bool first = json::parse(req.body())["args"]["chapterId"] == 1;
    {
      std::unique_lock guard(m);
      if (first) {
        // With a condition, wait_for returns that condition's value, so it gives false when 20
        // seconds pass without the second request. The test then fails instead of hanging.
        first_saw_second = cv.wait_for(guard, std::chrono::seconds(20), [&] { return second_arrived; });
      } else {
        second_arrived = true;
        cv.notify_all();
      }
    }
    // The reply is built after the lock is released, so one handler's reply does not hold up the
    // other.
    res.set_body(json{{"ok", true}, {"data", first ? "slow" : "quick"}}.dump(), "application/json");
  });
  const auto r = testing::run_bridge(
      {"TESSALYCOMIC_RPC_ENDPOINT=" + endpoint},
      lines(
          {kInitialize,
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_film_tasks","arguments":{"chapter_id":1}}})",
           R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_film_tasks","arguments":{"chapter_id":2}}})",
           R"({"jsonrpc":"2.0","id":3,"method":"ping"})"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(first_saw_second);
  // Keyed by id, since the answers may come in any order.
  std::map<int, json> answers;
  for (const auto& line : r.out_lines()) {
    const json a = json::parse(line);
    answers[a["id"].get<int>()] = a;
  }
  // Ids 0 to 3: the initialize request has id 0, so it does not collide with the others.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[1]["result"]["content"][0]["text"], "\"slow\"");
  EXPECT_EQ(answers[2]["result"]["content"][0]["text"], "\"quick\"");
  EXPECT_EQ(answers[3]["result"], json::object());
}

TEST(Program, ReadsWhatArrivesWhileACallWaitsForItsAnswer) {
  // Each call is sent only once the one before it has reached the desktop program, so it comes while the
  // calls before it are still out: the program must read it then, not after they end. The first call is held
  // at the desktop until the second arrives, the second until the third; input ends while they are out.
  FakeDesktop desktop;
  TempDir dir;
  const std::string endpoint = dir.write("mcp-rpc.json", testing::endpoint_file(desktop.url(), "tok"));
  std::mutex m;
  std::condition_variable cv;
  // These sets record which chapters have arrived and which were still held when the next one
  // came. Both are used only under the mutex while the program runs.
  std::set<int> arrived;
  std::set<int> saw_next;
  desktop.on_post([&](const tz::http::ServerRequest& req, tz::http::ServerResponse& res) {
    const int chapter = json::parse(req.body())["args"]["chapterId"].get<int>();
    {
      std::unique_lock guard(m);
      arrived.insert(chapter);
      // Wakes the handler waiting for this chapter and also the feeding function below, which
      // waits on the same condition.
      cv.notify_all();
      // The third request is not held, because no fourth one will come to release it.
      if (chapter < 3 &&
          cv.wait_for(guard, std::chrono::seconds(20), [&] { return arrived.contains(chapter + 1); })) {
        saw_next.insert(chapter);
      }
    }
    res.set_body(json{{"ok", true}, {"data", chapter}}.dump(), "application/json");
  });
  const auto r =
      testing::run_bridge({"TESSALYCOMIC_RPC_ENDPOINT=" + endpoint}, [&](const testing::Feed& send) {
        send(std::string(kInitialize) + "\n");
        for (int id = 1; id <= 3; ++id) {
          send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":"list_film_tasks","arguments":{"chapter_id":)" +
               std::to_string(id) + "}}}\n");
          std::unique_lock guard(m);
          // The wait follows the third call as well, so that call is at the desktop before the
          // function returns and the input ends.
          cv.wait_for(guard, std::chrono::seconds(20), [&] { return arrived.contains(id); });
        }
      });
  EXPECT_EQ(r.status, 0);
  // Chapters 1 and 2 each saw the next one arrive while they were held. A program that read on
  // only after a call had ended would leave this set empty.
  EXPECT_EQ(saw_next, (std::set<int>{1, 2}));
  std::map<int, json> answers;
  for (const auto& line : r.out_lines()) {
    const json a = json::parse(line);
    answers[a["id"].get<int>()] = a;
  }
  ASSERT_EQ(answers.size(), 4u);
  // The data is the chapter number itself, so each answer's text shows that it belongs to the
  // request with that id.
  for (int id : {1, 2, 3}) EXPECT_EQ(answers[id]["result"]["content"][0]["text"], std::to_string(id));
}

}  // namespace
}  // namespace tessaly_zoriv_mcp
