// The fake provider's chat replies: one reply shape answered in each wire style, streamed or whole, read back
// by the real chat client and streaming reader; the file-form script queue and the request log.
#include "fake_provider.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "services/providers/chat.hpp"
#include "services/providers/stream.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;
using OJ = nlohmann::ordered_json;

// The endpoint carries the version prefix, such as "/v1"; the client adds the rest of the path for
// the style that the flag picks.
ChatProviderConfig config_for(const std::string& endpoint, bool anthropic) {
  return ChatProviderConfig{endpoint, "model-x", "sk-test", anthropic, testing::loopback_client()};
}

const std::vector<ChatMessage> kPrompt = {system_message("系统"), user_message("写")};

// The raw answer of one chat request, as the fake sends it.
http::Response raw_chat(FakeProvider& server, bool anthropic, bool stream) {
  // A failed send is only an EXPECT here and gives back an empty response, so the caller's own
  // checks still run and fail without reading a missing value.
  auto cfg = config_for(server.url("/v1"), anthropic);
  auto r = testing::loopback_client().send(build_chat_request(cfg, kPrompt, {}, stream));
  EXPECT_TRUE(r.has_value());
  return r ? *r : http::Response{};
}

TEST(FakeProviderSplit, CountsCharactersNotBytes) {
  struct Case {
    const char* text;
    std::size_t n;
    std::vector<std::string> pieces;
  };
  // The red circle takes four bytes and the full-width comma three, yet each counts as one
  // character. The last case holds two bytes that can neither start nor continue a UTF-8
  // character, and each counts as one, so three characters are those two and "a". Its literal is
  // written in two parts because "\xfe" followed directly by "ab" would be read as one longer hex
  // escape.
  const Case cases[] = {
      {"", 4, {}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"一二三四五六七八九", 4, {"一二三四", "五六七八", "九"}},
      {"a🔴b，c", 2, {"a🔴", "b，", "c"}},
      {"\xff\xfe"
       "ab",
       3,
       {"\xff\xfe"
        "a",
        "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(fake::split_characters(c.text, c.n), c.pieces) << c.text;
}

struct StyleCase {
  const char* name;
  bool anthropic;
  bool stream;
};

class FakeChatStyle : public ::testing::TestWithParam<StyleCase> {};

// Nine characters in pieces of four must arrive as 4, 4 and 1. The streamed case checks the delta
// boundaries as well as the joined text; the whole case has only the text to compare.
TEST_P(FakeChatStyle, TextReadBackByTheClientInPiecesOfFour) {
  const auto& c = GetParam();
  FakeProvider server;
  server.push("*", Reply::chat_text("一二三四五六七八九"));
  auto cfg = config_for(server.url("/v1"), c.anthropic);
  if (c.stream) {
    std::vector<std::string> pieces;
    auto r = stream_chat_completion(cfg, kPrompt, {}, [&](std::string_view p) {
      pieces.emplace_back(p);
      return StreamControl::Continue;
    });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, "一二三四五六七八九");
    EXPECT_EQ(pieces, (std::vector<std::string>{"一二三四", "五六七八", "九"}));
  } else {
    auto r = chat_completion(cfg, kPrompt, {});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, "一二三四五六七八九");
  }
  // The count is asserted first because the next line indexes the list; a count of one also shows
  // that the client did not repeat the request.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].path, c.anthropic ? "/v1/messages" : "/v1/chat/completions");
}

// The raw body is searched, not the client's result, so the check is on the wire format itself.
// The usual stop word must be absent too, which shows that it was replaced and not joined by a
// second one.
TEST_P(FakeChatStyle, CutAtTheLimitSaysSoInTheStylesWord) {
  const auto& c = GetParam();
  FakeProvider server;
  server.push("*", Reply::chat_text("半句").cut_at_limit());
  auto r = raw_chat(server, c.anthropic, c.stream);
  const std::string word = c.anthropic ? "\"max_tokens\"" : "\"length\"";
  EXPECT_NE(r.body.find(word), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find(c.anthropic ? "end_turn" : "\"stop\""), std::string::npos) << r.body;
}

TEST_P(FakeChatStyle, DroppedAnswerFailsTheRead) {
  const auto& c = GetParam();
  FakeProvider server;
  server.push("*", Reply::chat_text("一二三四五六").dropped());
  auto cfg = config_for(server.url("/v1"), c.anthropic);
  // Streamed, the six characters go out as pieces of four and two and only the closing events are
  // missing. Whole, just the first half of the JSON body is sent. Both must reach the caller as an
  // error.
  if (c.stream) {
    std::string seen;
    auto r = stream_chat_completion(cfg, kPrompt, {}, [&](std::string_view p) {
      seen += p;
      return StreamControl::Continue;
    });
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(seen, "一二三四五六");  // every piece went out before the break
  } else {
    EXPECT_FALSE(chat_completion(cfg, kPrompt, {}).has_value());
  }
}

// An error is a plain JSON body even when the request asked for a stream, so all four cases can
// parse it the same way. Only the Anthropic style has a "type" beside "error" at the top.
TEST_P(FakeChatStyle, ErrorMessageInTheStylesBody) {
  const auto& c = GetParam();
  FakeProvider server;
  server.push("*", Reply::chat_error(401, "bad key"));
  auto r = raw_chat(server, c.anthropic, c.stream);
  EXPECT_EQ(r.status, 401);
  auto body = OJ::parse(r.body);
  EXPECT_EQ(body["error"]["message"], "bad key");
  if (c.anthropic) {
    EXPECT_EQ(body["type"], "error");
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, FakeChatStyle,
                         ::testing::Values(StyleCase{"openai_whole", false, false},
                                           StyleCase{"openai_stream", false, true},
                                           StyleCase{"anthropic_whole", true, false},
                                           StyleCase{"anthropic_stream", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty text splits into no pieces, so the stream holds nothing but its framing events. The
// client must take that as a finished, empty answer and never call the delta callback.
TEST(FakeChatScript, EmptyStreamStillEndsProperly) {
  for (bool anthropic : {false, true}) {
    FakeProvider server;
    server.push("*", Reply::chat_text(""));
    int deltas = 0;
    auto r =
        stream_chat_completion(config_for(server.url("/v1"), anthropic), kPrompt, {}, [&](std::string_view) {
          ++deltas;
          return StreamControl::Continue;
        });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, "");
    EXPECT_EQ(deltas, 0);
  }
}

TEST(FakeChatScript, JsonFormMatchesTheBuilders) {
  // "abcde" is split like chat_text does it, into four characters and one.
  auto r = fake::reply_from_json(OJ::parse(R"({"text":"abcde","gap_ms":5,"finish":"length","drop":true})"));
  ASSERT_TRUE(r.chat.has_value());
  EXPECT_EQ(r.chat->pieces, (std::vector<std::string>{"abcd", "e"}));
  EXPECT_EQ(r.chat->gap_ms, 5);
  EXPECT_TRUE(r.chat->cut_at_limit);
  EXPECT_TRUE(r.chat->drop);
  auto e = fake::reply_from_json(OJ::parse(R"({"status":429,"message":"slow down"})"));
  ASSERT_TRUE(e.chat.has_value());
  EXPECT_EQ(e.status, 429);
  EXPECT_EQ(e.chat->message, "slow down");
  // Given pieces are kept as they stand: the first has seven characters and is not split again at
  // four.
  auto pieces = fake::reply_from_json(OJ::parse(R"({"pieces":["\"image_","prompt\""]})"));
  EXPECT_EQ(pieces.chat->pieces, (std::vector<std::string>{"\"image_", "prompt\""}));
  // A "json" key alone leaves the chat part unset, so such a reply goes out as written and is not
  // shaped for a style.
  EXPECT_FALSE(fake::reply_from_json(OJ::parse(R"({"json":{"data":[]}})")).chat.has_value());
  // Each of these must be refused with invalid_argument, which the JSON library's own type errors
  // are not, so the explicit checks in the reader have to catch them first.
  for (const char* bad : {R"({"finish":"stop"})", R"({"text":1})", R"({"pieces":["a",2]})",
                          R"({"text":"a","pieces":["b"]})", R"({"drop":"yes"})"})
    EXPECT_THROW(fake::reply_from_json(OJ::parse(bad)), std::invalid_argument) << bad;
}

TEST(FakeChatScript, ChatPathsTakeTheScriptInOrderThen418) {
  FakeProvider server;
  server.push("/other", Reply::text(200, "routed"));
  server.set_chat_script({fake::reply_from_json(OJ::parse(R"({"json":{"data":[{"id":"m1"}]}})")),
                          Reply::chat_text("好"), Reply::chat_text("再")});
  auto client = testing::loopback_client();
  // A GET of a path ending in "/models" also draws from the script, so it takes the first of the
  // three entries and leaves two for the chats.
  auto models = client.send(http::get(server.url("/v1/models")));
  ASSERT_TRUE(models.has_value());
  EXPECT_EQ(models->body, R"({"data":[{"id":"m1"}]})");
  EXPECT_EQ(*chat_completion(config_for(server.url("/v1"), false), kPrompt, {}), "好");
  EXPECT_EQ(*chat_completion(config_for(server.url("/v1"), true), kPrompt, {}), "再");
  // Other paths keep their routes.
  EXPECT_EQ(client.send(http::get(server.url("/other")))->body, "routed");
  // The three entries are spent by now. A fourth chat request gets 418 and does not fall back to a
  // route.
  auto spent = client.send(http::post(server.url("/v1/chat/completions")).json("{}"));
  ASSERT_TRUE(spent.has_value());
  EXPECT_EQ(spent->status, 418);
}

TEST(FakeChatScript, LogLineBeforeTheAnswerWithThePathAsSent) {
  testing::TempDir tmp;
  const auto log = (tmp.path() / "requests.jsonl").string();
  FakeProvider server;
  server.set_request_log(log);
  server.push("*", Reply::chat_text("x").gap(300));
  auto req = http::post(server.url("/v1/a%20b/chat/completions?x=1&y=%E4"));
  req.json(R"({"stream":false,"m":"一"})").header("X-Trace", "t1");
  // The request runs on its own thread because the send blocks until the held answer comes, and
  // the log has to be read meanwhile.
  std::thread caller([&] { (void)testing::loopback_client().send(req); });
  // The line is there while the answer is still held back.
  std::string line;
  // The file is opened afresh on each try, for at most 200 tries with 5 ms between them, about one
  // second of sleeping.
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(log);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The join comes before the assertion: a failed ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole program.
  caller.join();
  ASSERT_FALSE(line.empty());
  auto v = OJ::parse(line);
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  // The ordered JSON type keeps the keys as they stand in the line, so this checks their order as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "path", "query", "headers", "body", "at_ms"}));
  EXPECT_EQ(v["method"], "POST");
  EXPECT_EQ(v["path"], "/v1/a%20b/chat/completions");
  EXPECT_EQ(v["query"], "x=1&y=%E4");
  EXPECT_EQ(v["headers"]["x-trace"], "t1");
  EXPECT_EQ(v["headers"]["content-type"], "application/json");
  EXPECT_FALSE(v["headers"].contains("REMOTE_ADDR"));
  EXPECT_EQ(v["body"], R"({"stream":false,"m":"一"})");
  EXPECT_TRUE(v["at_ms"].is_number_integer());
}

}  // namespace
}  // namespace tz
