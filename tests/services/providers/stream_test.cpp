// The streaming reader: the line reader fed byte by byte (so every split inside a character or a JSON object
// is covered), then whole streams against the fake provider in both wire styles, their error table, and a
// stop from the workspace cancel key that gives the connection up early.
#include "services/providers/stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_provider.hpp"
#include "services/ai/stream_event.hpp"
#include "services/app_state.hpp"
#include "shared/headless_handle.hpp"
#include "support/loopback_client.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;

// Builds the connection settings shared by both wire styles: same model name, same key, and
// `anthropic` choosing the request and answer format. `read_limit` goes straight to the loopback
// client. The tests that need a bounded wait on a silent connection pass it: 200 ms where the
// limit must strike, 30 s where it must not.
ChatProviderConfig config_for(const std::string& endpoint, bool anthropic,
                              std::optional<std::chrono::milliseconds> read_limit = std::nullopt) {
  return ChatProviderConfig{endpoint, "model-x", "sk-test", anthropic, testing::loopback_client(read_limit)};
}

// One system and one user message, because the two styles place the system text differently. The
// OpenAI body keeps it as the first entry of "messages", while the Anthropic body lifts it into a
// top-level "system" field. The exact request bodies compared further down depend on these two
// texts.
const std::vector<ChatMessage> kPrompt = {system_message("你是作者"), user_message("写一段")};

// What one run of the line reader left behind. `pieces` is what the handler received call by call,
// `text` is what the reader itself gathered. Holding both lets a test show that the reader's own
// text equals the joined pieces and that no piece was merged, split or repeated on the way.
struct Collected {
  std::vector<std::string> pieces;
  std::string text;
  bool ended = false;
  std::optional<AppError> error;
};

// Feeds `body` in pieces of `step` bytes; the handler stops after `stop_after` pieces when given.
Collected read_all(bool anthropic, std::string_view body, std::size_t step,
                   std::optional<std::size_t> stop_after = std::nullopt) {
  // Filled partly by the handler while feeding and partly from the reader afterwards, so it has to
  // exist before the lambda that captures it by reference.
  Collected c;
  StreamLineReader reader(anthropic, [&](std::string_view piece) {
    // The piece is copied into a string at once, since a string_view owns no bytes and the results
    // are examined long after the handler has returned.
    c.pieces.emplace_back(piece);
    // The count is tested after the piece was stored, so `stop_after` = 1 stops on the first piece
    // and still keeps it. Without a value the handler never asks for a stop.
    return stop_after && c.pieces.size() >= *stop_after ? StreamControl::Stop : StreamControl::Continue;
  });
  // `step` must be above zero or the loop would not advance. substr shortens the last piece by
  // itself: 10 bytes in steps of 7 give pieces of 7 and 3. A false from feed means the reader
  // wants nothing more, and the remaining bytes are then left unfed, as a caller on a real
  // connection would do.
  for (std::size_t i = 0; i < body.size(); i += step)
    if (!reader.feed(body.substr(i, step))) break;
  // The end flag and the error are read before take_text, so that these results do not depend on
  // the state in which taking the text leaves the reader.
  c.ended = reader.ended();
  c.error = reader.error();
  c.text = reader.take_text();
  return c;
}

// Makes the smallest chunk with an id, an index and one content string. `content` is pasted in
// without JSON escaping, so it must not hold a quote, a backslash or a raw control character.
// Payloads that need those are written out by hand in the tables.
std::string openai_chunk(const std::string& content) {
  return R"({"id":"c","choices":[{"index":0,"delta":{"content":")" + content + R"("}}]})";
}

// Rules for OpenAI-style lines: the "data:" prefix may be followed by a blank or not, lines may
// end in LF or CRLF, and a line counts once its line break has arrived. Chunks without usable text
// give no piece at all rather than an empty one, and an unreadable chunk is no reason to end the
// stream.
TEST(StreamLineReader, OpenAiLines) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> pieces;
    bool ended;  // by "[DONE]"
  };
  // Each body must give the same result for every step size, so a case may not rely on where the
  // feeds are cut. `ended` stays false unless a [DONE] line was read, since running out of bytes
  // is not something the reader itself can notice.
  const Case cases[] = {
      {"blank after data: or none",
       "data: " + openai_chunk("甲") + "\n\ndata:" + openai_chunk("乙") + "\n\n",
       {"甲", "乙"},
       false},
      {"CRLF lines",
       "data: " + openai_chunk("一") + "\r\n\r\ndata: " + openai_chunk("二") + "\r\n\r\n",
       {"一", "二"},
       false},
      {"comments, event and id lines are passed over",
       ": keep-alive\nevent: message\nid: 7\nretry: 10\ndata: " + openai_chunk("x") + "\n\n",
       {"x"},
       false},
      {"usage chunk, empty delta, null content, finish chunk",
       "data: {\"choices\":[],\"usage\":{\"total_tokens\":5}}\n"
       "data: {\"choices\":[{\"delta\":{}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}\n"
       "data: " +
           openai_chunk("a") + "\n",
       {"a"},
       false},
      {"only the first choice counts",
       "data: {\"choices\":[{\"delta\":{\"content\":\"first\"}},{\"delta\":{\"content\":\"second\"}}]}\n",
       {"first"},
       false},
      {"unreadable lines are skipped and the stream goes on",
       "data: not json\ndata: {\"choices\":[{\"index\":0}]}\ndata: {\"error\":{\"message\":\"x\"}}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\",\"content\":\"b\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n",
       {"ok"},
       false},
      {"[DONE] with blanks ends the read; later lines are not read",
       "data: " + openai_chunk("a") + "\ndata:   [DONE]  \ndata: " + openai_chunk("late") + "\n",
       {"a"},
       true},
      {"[DONE] without data: is passed over", "[DONE]\ndata: " + openai_chunk("a") + "\n", {"a"}, false},
      {"a last line without line break is not handled",
       "data: " + openai_chunk("a") + "\ndata: " + openai_chunk("lost"),
       {"a"},
       false},
      {"a whole non-streamed answer gives nothing",
       R"({"choices":[{"message":{"content":"whole"}}]})"
       "\n",
       {},
       false},
      {"keys other than choices, delta and content are ignored",
       "data: "
       "{\"x\":{\"y\":1},\"choices\":[{\"logprobs\":null,\"delta\":{\"role\":\"assistant\",\"content\":"
       "\"字\"}}]}"
       "\n",
       {"字"},
       false},
  };
  for (const auto& c : cases) {
    // One byte at a time splits every character and every object; whole pieces must read the same.
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{7}, c.body.size()}) {
      // With the step equal to the body size all lines arrive in a single feed, so the reader has
      // to work through several lines per call. With a step of 1 most calls complete no line, and
      // the partial line must be carried over to the next call.
      Collected got = read_all(false, c.body, step);
      EXPECT_EQ(got.pieces, c.pieces) << c.name << " step " << step;
      // The expected text is derived from the expected pieces instead of being written a second
      // time, so the two cannot drift apart when a case is changed.
      std::string joined;
      for (const auto& p : c.pieces) joined += p;
      EXPECT_EQ(got.text, joined) << c.name;
      EXPECT_EQ(got.ended, c.ended) << c.name;
      // Also holds for the case with broken JSON and wrong types: skipping a line leaves no error
      // behind.
      EXPECT_FALSE(got.error) << c.name;
    }
  }
}

// Rules for Anthropic-style lines. The "type" inside the data decides what a line means, so a
// misleading "event:" line changes nothing and [DONE] has no force here. A message_stop ends the
// read without an error, an error event ends it with one, and text that follows either is not
// handed over.
TEST(StreamLineReader, AnthropicLines) {
  // A realistic opening: two events that carry no text and must therefore give no piece before the
  // first delta.
  const std::string start =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\"}}\n\n"
      "event: ping\ndata: {\"type\": \"ping\"}\n\n";
  // Builds one content_block_delta event with its event line and closing blank line. The field
  // name follows the type: "text_delta" puts the string under "text", any other type under
  // "partial_json". The string is pasted in unescaped, which "{}" survives because it contains no
  // quotes.
  auto delta = [](const std::string& type, const std::string& text) {
    return "event: content_block_delta\ndata: "
           "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"" +
           type + "\",\"" + (type == "text_delta" ? "text" : "partial_json") + "\":\"" + text + "\"}}\n\n";
  };
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> pieces;
    bool ended;
    // The full display text of the expected error, or nullopt when the read must end or run out
    // without one.
    std::optional<std::string> error;
  };
  // The first case also carries a text_delta with an empty string and one with no "text" field at
  // all. Neither may show up in the pieces, so the expected list holds just the two real texts.
  const Case cases[] = {
      {"text deltas, other deltas ignored, message_stop ends",
       start + delta("text_delta", "你好") + delta("input_json_delta", "{}") + delta("text_delta", "") +
           "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\"}}\n" +
           delta("text_delta", "世界") + "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n" +
           delta("text_delta", "late"),
       {"你好", "世界"},
       true,
       std::nullopt},
      {"event lines are never read: the kind comes from the data",
       "event: message_stop\ndata: "
       "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":"
       "\"a\"}}\n\n",
       {"a"},
       false,
       std::nullopt},
      {"[DONE], untyped and unknown events are passed over",
       "data: [DONE]\ndata: {\"delta\":{}}\ndata: {\"type\":5}\ndata: {\"type\":\"future_event\"}\n" +
           delta("text_delta", "a"),
       {"a"},
       false,
       std::nullopt},
      {"error event with a message",
       delta("text_delta", "a") +
           "event: error\ndata: "
           "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}"
           "\n\n" +
           delta("text_delta", "late"),
       {"a"},
       true,
       "供应商服务端错误: Overloaded"},
      {"error event without a message",
       "data: {\"type\":\"error\",\"error\":{\"type\":\"x\"}}\n",
       {},
       true,
       "供应商服务端错误: Anthropic 流式响应错误"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{5}, c.body.size()}) {
      Collected got = read_all(true, c.body, step);
      EXPECT_EQ(got.pieces, c.pieces) << c.name << " step " << step;
      EXPECT_EQ(got.ended, c.ended) << c.name;
      // Presence is asserted before the texts are compared, because the block below dereferences
      // the reader's error and would otherwise touch an empty optional.
      ASSERT_EQ(got.error.has_value(), c.error.has_value()) << c.name;
      if (c.error) {
        // The provider's own message is appended to the general server error text. When the event
        // has no message, a fixed fallback text takes its place, so the display never ends in a
        // bare colon.
        EXPECT_EQ(got.error->display(), *c.error);
        EXPECT_EQ(got.error->provider_error_kind(), ProviderErrorKind::ServerError);
        // An error event comes inside an answer that has already begun, so there is no HTTP status
        // to attach to it.
        EXPECT_FALSE(got.error->status());
      }
    }
  }
}

// One data line per case: which piece, if any, an OpenAI-style chunk gives. The record rules hold for every
// chunk however it is written: array forms are records too, a known key given twice or a choice that does
// not read spoils the whole line, unknown keys of any depth and value are passed over, and a payload the
// strict JSON reading refuses gives nothing.
TEST(StreamLineReader, OpenAiChunkShapes) {
  // The names give the depth of the whole payload, not of the array alone. The chunk object is
  // level 1, so 126 nested arrays inside it reach 127, which is still read, and 127 arrays reach
  // 128, which is refused. The limit applies even though the deep value sits under an unknown key
  // that is otherwise passed over.
  const std::string deep127 = std::string(126, '[') + std::string(126, ']');
  const std::string deep128 = std::string(127, '[') + std::string(127, ']');
  struct Case {
    const char* name;
    std::string payload;
    // nullopt means the line gives no piece, whether it was refused as JSON, did not fit the
    // record shape, or simply had no text in its first choice.
    std::optional<std::string> piece;
  };
  // Cases come in pairs that mark a border: unknown keys may repeat but known ones may not, an
  // integer past 64 bits is accepted but 1e400 is not, and 1e-400 passes where 1e400 fails. A
  // later choice is never used for text, yet it must still read correctly or the first choice's
  // text is lost too.
  const Case cases[] = {
      {"plain", R"({"choices":[{"index":0,"delta":{"content":"甲乙"},"finish_reason":null}]})", "甲乙"},
      {"escapes in the text", R"({"choices":[{"delta":{"content":"a\n\"\\\/\u00e9\ud83d\ude00\u0000b"}}]})",
       std::string("a\n\"\\/\u00e9\U0001F600") + std::string(1, '\0') + "b"},
      {"escaped key names", R"({"cho\u0069ces":[{"d\u0065lta":{"\u0063ontent":"k"}}]})", "k"},
      {"a lone surrogate escape", R"({"choices":[{"delta":{"content":"\ud800"}}]})", std::nullopt},
      {"the chunk in array form", R"([[{"delta":{"content":"arr"}}]])", "arr"},
      {"a choice in array form", R"({"choices":[[{"content":"c"}]]})", "c"},
      {"a delta in array form", R"({"choices":[{"delta":["d"]}]})", "d"},
      {"a delta array too long", R"({"choices":[{"delta":["d",1]}]})", std::nullopt},
      {"choices twice", R"({"choices":[{"delta":{"content":"a"}}],"choices":[]})", std::nullopt},
      {"delta twice", R"({"choices":[{"delta":{"content":"a"},"delta":{}}]})", std::nullopt},
      {"unknown keys twice", R"({"id":1,"id":2,"choices":[{"x":0,"x":1,"delta":{"content":"u"}}]})", "u"},
      {"choices null", R"({"choices":null})", std::nullopt},
      {"choices an object", R"({"choices":{"delta":{"content":"a"}}})", std::nullopt},
      {"delta null", R"({"choices":[{"delta":null}]})", std::nullopt},
      {"a later choice without delta", R"({"choices":[{"delta":{"content":"a"}},{"index":1}]})",
       std::nullopt},
      {"a later choice with a number", R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":1}}]})",
       std::nullopt},
      {"a later choice not an object", R"({"choices":[{"delta":{"content":"a"}},7]})", std::nullopt},
      {"first content null, second text",
       R"({"choices":[{"delta":{"content":null}},{"delta":{"content":"b"}}]})", std::nullopt},
      {"nesting of 127 in an unknown key",
       R"({"x":)" + deep127 + R"(,"choices":[{"delta":{"content":"n"}}]})", "n"},
      {"nesting of 128 in an unknown key",
       R"({"x":)" + deep128 + R"(,"choices":[{"delta":{"content":"n"}}]})", std::nullopt},
      {"an integer past 64 bits",
       R"({"n":123456789012345678901234567890,"choices":[{"delta":{"content":"i"}}]})", "i"},
      {"a number past double", R"({"n":1e400,"choices":[{"delta":{"content":"f"}}]})", std::nullopt},
      {"a number below double", R"({"n":[1e-400,-2.5e-330],"choices":[{"delta":{"content":"u"}}]})", "u"},
      {"long digits",
       R"({"n":0.10000000000000000000000000000000000001,"choices":[{"delta":{"content":"d"}}]})", "d"},
      {"numbers of every form",
       R"({"n":[-0,0.5,1E+2,-1e-2,18446744073709551615],"choices":[{"delta":{"content":"m"}}]})", "m"},
      {"a byte-order mark first",
       "\xEF\xBB\xBF"
       R"({"choices":[{"delta":{"content":"b"}}]})",
       std::nullopt},
      {"text after the object", R"({"choices":[{"delta":{"content":"a"}}]} x)", std::nullopt},
      {"two objects", R"({"choices":[{"delta":{"content":"a"}}]}{})", std::nullopt},
      {"a raw control character", "{\"choices\":[{\"delta\":{\"content\":\"a\tb\"}}]}", std::nullopt},
      {"a trailing comma", R"({"choices":[{"delta":{"content":"a"}},]})", std::nullopt},
      {"a leading zero", R"({"n":01,"choices":[{"delta":{"content":"a"}}]})", std::nullopt},
      {"ideographic spaces around",
       "\u3000"
       R"({"choices":[{"delta":{"content":"s"}}]})"
       "\u3000",
       "s"},
      {"a long text", R"({"choices":[{"delta":{"content":")" + std::string(100000, 'L') + R"("}}]})",
       std::string(100000, 'L')},
  };
  for (const auto& c : cases) {
    // The payload becomes one data line, so it must not contain a raw line break: that would end
    // the line early and test two fragments instead. The \n in the escape case is a JSON escape
    // inside a raw string, hence two ordinary characters at this point.
    const std::string body = "data: " + c.payload + "\n\n";
    // One feed is enough here, since splitting is covered by the line tests and this table is
    // about the content of a complete line.
    Collected got = read_all(false, body, body.size());
    // Turns the optional into a list of one or no piece, so a single comparison checks both the
    // number of handler calls and the text.
    const std::vector<std::string> want =
        c.piece ? std::vector<std::string>{*c.piece} : std::vector<std::string>{};
    EXPECT_EQ(got.pieces, want) << c.name;
    // A refused payload is silently without result; it must not turn into an error for the whole
    // stream.
    EXPECT_FALSE(got.error) << c.name;
  }
}

// A stop must take effect inside a feed, not just between feeds. With the whole body in one call
// the second line is already in the reader when the handler stops on the first, and it must still
// not be handed over.
TEST(StreamLineReader, StopAfterFirstPieceKeepsExactlyThatPiece) {
  const std::string body = "data: " + openai_chunk("一") + "\ndata: " + openai_chunk("二") + "\n";
  for (std::size_t step : {std::size_t{1}, body.size()}) {
    Collected got = read_all(false, body, step, 1);
    EXPECT_EQ(got.pieces, std::vector<std::string>{"一"});
    EXPECT_EQ(got.text, "一");
    // A stop asked for by the handler counts as an end, just like [DONE].
    EXPECT_TRUE(got.ended);
  }
}

// The byte 0xFF cannot occur in valid UTF-8, so it becomes one U+FFFD and its neighbours stay
// intact. The literal is closed right after \xFF because a following b is a hex digit and would be
// taken into the same escape.
TEST(StreamLineReader, InvalidBytesBecomeReplacementCharacters) {
  // Broken UTF-8 in the payload is replaced, not fatal.
  const std::string body =
      "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF"
      "b\"}}]}\n";
  // Fed byte by byte, the bad byte arrives alone. It must be judged as part of its line, not
  // replaced or dropped for each feed.
  Collected got = read_all(false, body, 1);
  EXPECT_EQ(got.pieces, std::vector<std::string>{"a\uFFFDb"});
}

// A line that never ends and a text that never stops end the read with a Decode error instead of growing.
TEST(StreamLineReader, OverlongLinesAndTextsEndWithADecodeError) {
  // 66 bytes without a line break: 6 for "data: " and 60 for the chunk. The cases take their
  // limits from line.size(), so they follow if the chunk helper changes, but 66 has to stay below
  // the 100 used as the roomy line limit.
  const std::string line = "data: " + openai_chunk("abc");
  struct Case {
    const char* name;
    // The first number limits the bytes of one line, the second the bytes of the whole streamed
    // text. Each case keeps the limit it does not test well out of reach.
    StreamLimits limits;
    std::string body;
    // Chooses how the overlong line is noticed. A step of line.size() + 1 delivers the line with
    // its break in one feed, so a complete line is checked; a step of 1 lets an unfinished line
    // grow until it passes the limit.
    std::size_t step;
    std::string text;   // handed over before the end
    std::string error;  // empty: no error
  };
  // The part that all expected errors share, after which each case adds which limit was passed and
  // its number of bytes.
  const std::string prefix = "响应解析失败: 解析响应失败: error decoding response body: ";
  // Both limits are inclusive, and the line break is not counted: a 66 byte line passes with a
  // limit of 66 and fails with 65. For texts, two pieces of "abc" make 6 bytes, which fits a limit
  // of 6. With a limit of 5 the second piece would reach 6, so it is withheld and the caller has
  // seen just the first.
  const Case cases[] = {
      {"line at the limit", {line.size(), 100}, line + "\n", 1, "abc", ""},
      {"complete line past the limit",
       {line.size() - 1, 100},
       line + "\n",
       line.size() + 1,
       "",
       prefix + "event line longer than " + std::to_string(line.size() - 1) + " bytes"},
      {"unended line past the limit",
       {16, 100},
       "data: " + std::string(40, 'x'),
       1,
       "",
       prefix + "event line longer than 16 bytes"},
      {"text at the limit", {100, 6}, line + "\n" + line + "\n", 1, "abcabc", ""},
      {"text past the limit",
       {100, 5},
       line + "\n" + line + "\n" + line + "\n",
       1,
       "abc",
       prefix + "streamed text longer than 5 bytes"},
  };
  for (const auto& c : cases) {
    // Gathered by the handler rather than taken from the reader, because the question is what a
    // caller had already received when the error came.
    std::string text;
    StreamLineReader reader(
        false,
        [&](std::string_view piece) {
          text.append(piece);
          return StreamControl::Continue;
        },
        c.limits);
    for (std::size_t i = 0; i < c.body.size(); i += c.step)
      if (!reader.feed(std::string_view(c.body).substr(i, c.step))) break;
    EXPECT_EQ(text, c.text) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(reader.error()) << c.name;
    } else {
      // Asserted, since the checks after it dereference the error.
      ASSERT_TRUE(reader.error()) << c.name;
      EXPECT_TRUE(reader.ended()) << c.name;
      EXPECT_EQ(reader.error()->provider_error_kind(), ProviderErrorKind::Decode) << c.name;
      EXPECT_EQ(reader.error()->display(), c.error) << c.name;
    }
  }
  // Pins the limits that apply when a caller gives none: 8 << 20 is 8388608 bytes for a line and
  // 64 << 20 is 67108864 bytes for the text. Eight mebibytes is also the number in the error text
  // of the whole-stream test below.
  EXPECT_EQ(StreamLimits{}.line, std::size_t{8} << 20);
  EXPECT_EQ(StreamLimits{}.text, std::size_t{64} << 20);
}

// Whether the provider said it stopped at its output limit: only the first choice's finish reason "length"
// (OpenAI) or a message_delta's stop reason "max_tokens" (Anthropic) counts, wherever the word appears else.
TEST(StreamLineReader, CutAtTheOutputLimit) {
  struct Case {
    const char* name;
    bool anthropic;
    std::string body;
    bool cut;
  };
  // A text piece that itself contains the word "length" in quotes. It precedes the message_delta
  // cases so that a search through the raw text instead of the parsed fields would be caught.
  const std::string a_text =
      "data: "
      "{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\\\"length\\\"\"}}\n";
  // The finish reason may come in a chunk of its own or together with the last text, and both must
  // count. A reason that arrives after [DONE] is too late, because reading has ended by then.
  const Case cases[] = {
      {"closing chunk with length", false,
       "data: " + openai_chunk("半") +
           "\ndata: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"length\"}]}\n"
           "data: [DONE]\n",
       true},
      {"length together with the last piece", false,
       "data: {\"choices\":[{\"delta\":{\"content\":\"尾\"},\"finish_reason\":\"length\"}]}\n", true},
      {"finish reason stop", false,
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\ndata: [DONE]\n", false},
      {"the word inside the text", false,
       "data: {\"choices\":[{\"delta\":{\"content\":\"\\\"length\\\"\"},\"finish_reason\":null}]}\n", false},
      {"length on a second choice only", false,
       "data: "
       "{\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"},{\"delta\":{},\"finish_reason\":\"length\"}]}"
       "\n",
       false},
      {"after [DONE] nothing counts", false,
       "data: [DONE]\ndata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n", false},
      {"message_delta with max_tokens", true,
       a_text + "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"max_tokens\"}}\n"
                "data: {\"type\":\"message_stop\"}\n",
       true},
      {"message_delta with end_turn", true,
       a_text + "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n", false},
      {"max_tokens outside a message_delta", true,
       "data: {\"type\":\"message_start\",\"message\":{\"stop_reason\":\"max_tokens\"}}\n", false},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, c.body.size()}) {
      bool cut = false;
      // The handler never stops the read, so whatever ends it lies in the body itself.
      StreamLineReader reader(c.anthropic, [](std::string_view) { return StreamControl::Continue; });
      for (std::size_t i = 0; i < c.body.size(); i += step)
        if (!reader.feed(std::string_view(c.body).substr(i, step))) break;
      // Asked once feeding is over, as the reason usually stands in one of the last lines. Being
      // cut is a property of a good answer and not a failure, which is why the error must stay
      // empty in all these cases.
      cut = reader.cut();
      EXPECT_EQ(cut, c.cut) << c.name << " step " << step;
      EXPECT_FALSE(reader.error()) << c.name;
    }
  }
}

// ---- whole streams against the fake provider ----

TEST(StreamChat, ALineLongerThanEightMebibytesIsADecodeError) {
  FakeProvider server;
  // The line is 8388615 bytes long, 7 past the limit, and has no line break. It is sent in pieces
  // of 1 MiB, so the reader has to notice the length while the line is still growing.
  server.push("*", Reply::split(200, "data: " + std::string((8 << 20) + 1, 'x'), 1 << 20));
  auto r = stream_chat_completion(config_for(server.base_url(), false), kPrompt, {},
                                  [](std::string_view) { return StreamControl::Continue; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().provider_error_kind(), ProviderErrorKind::Decode);
  EXPECT_EQ(r.error().display(),
            "响应解析失败: 解析响应失败: error decoding response body: event line longer than 8388608 bytes");
}

// Wraps each payload as one event: a data line and a blank line. It adds no [DONE], so a test that
// wants a proper end has to list it as the last payload.
std::string sse_body(const std::vector<std::string>& payloads) {
  std::string s;
  for (const auto& p : payloads) s += "data: " + p + "\n\n";
  return s;
}

TEST(StreamChat, OpenAiSplitMidCharacterAndObject) {
  FakeProvider server;
  const std::vector<std::string> words = {"雪夜", "里，", "他推开门。", "🌙"};
  std::vector<std::string> payloads;
  for (const auto& w : words) payloads.push_back(openai_chunk(w));
  // A usage chunk with an empty choices list. It must give no piece, or the comparison of the
  // pieces with `words` would fail by one entry.
  payloads.push_back(R"({"choices":[],"usage":{"prompt_tokens":3}})");
  payloads.push_back("[DONE]");
  // Three-byte pieces cut every Chinese character and every JSON object somewhere.
  server.push("/v1/chat/completions", Reply::split(200, sse_body(payloads), 3));

  std::vector<std::string> got;
  ChatParams p;
  // A float close to 0.85 is 0.85000002384 when widened to double. The expected body says 0.85, so
  // the value has to be written in its short form and not as the widened number.
  p.temperature = 0.85f;
  p.max_tokens = 8192;
  auto text =
      stream_chat_completion(config_for(server.url("/v1"), false), kPrompt, p, [&](std::string_view s) {
        got.emplace_back(s);
        return StreamControl::Continue;
      });
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "雪夜里，他推开门。🌙");
  // Beyond the joined text this checks the borders: one handler call for each chunk, however the
  // network pieces were cut.
  EXPECT_EQ(got, words);

  // at(0) throws if no request arrived, which fails the test instead of reading past the end of an
  // empty list.
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/chat/completions");
  EXPECT_EQ(
      req.body,
      R"({"model":"model-x","messages":[{"role":"system","content":"你是作者"},{"role":"user","content":"写一段"}],"stream":true,"temperature":0.85,"max_tokens":8192})");
  EXPECT_EQ(req.header("Authorization").value_or(""), "Bearer sk-test");
  // The stream flag in the body alone asks for the stream.
  EXPECT_NE(req.header("Accept").value_or(""), "text/event-stream");
}

TEST(StreamChat, AnthropicSplitMidCharacter) {
  FakeProvider server;
  // Unlike the helper in the line tests this returns just the payload, because the reply builder
  // adds the event framing.
  auto delta = [](const std::string& t) {
    return R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + t + R"("}})";
  };
  Reply r = Reply::anthropic_sse(
      {R"({"type":"message_start","message":{}})", delta("第一"), R"({"type":"ping"})", delta("章"),
       R"({"type":"message_delta","usage":{"output_tokens":2}})", R"({"type":"message_stop"})"});
  // The builder's framing is reused but not its division into chunks: the data is joined into one
  // string first, so that it can be rewritten and then cut anew.
  std::string whole;
  for (const auto& c : r.chunks) whole += c.data;
  // CRLF line ends and pieces of two bytes.
  std::string crlf;
  // Puts a carriage return before each line feed, which turns the blank line "\n\n" between events
  // into "\r\n\r\n".
  for (char ch : whole) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  server.push("/v1/messages", Reply::split(200, crlf, 2));

  std::vector<std::string> got;
  ChatParams p;
  p.temperature = 0.85f;  // not sent in this style
  auto text =
      stream_chat_completion(config_for(server.base_url(), true), kPrompt, p, [&](std::string_view s) {
        got.emplace_back(s);
        return StreamControl::Continue;
      });
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "第一章");
  EXPECT_EQ(got, (std::vector<std::string>{"第一", "章"}));
  const auto req = server.requests().at(0);
  EXPECT_EQ(req.path, "/v1/messages");
  // The keys are in alphabetical order in this style, unlike the OpenAI body. max_tokens is
  // present with 8192 although the test sets no value, and the temperature that was set is
  // missing. The comparison is on the whole string, so a new field or another order shows up here.
  EXPECT_EQ(
      req.body,
      R"({"max_tokens":8192,"messages":[{"content":"写一段","role":"user"}],"model":"model-x","stream":true,"system":"你是作者"})");
  EXPECT_EQ(req.header("x-api-key").value_or(""), "sk-test");
  EXPECT_EQ(req.header("anthropic-version").value_or(""), "2023-06-01");
}

TEST(StreamChat, AnthropicErrorEventIsServerError) {
  FakeProvider server;
  server.push("*", Reply::anthropic_sse({
                       R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"半"}})",
                       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
                   }));
  // Counts the handler calls to show that the first text was delivered before the error event. The
  // call as a whole still returns the error and not the partial text.
  int deltas = 0;
  auto text = stream_chat_completion(config_for(server.base_url(), true), kPrompt, {}, [&](std::string_view) {
    ++deltas;
    return StreamControl::Continue;
  });
  ASSERT_FALSE(text);
  EXPECT_EQ(deltas, 1);
  EXPECT_TRUE(text.error().is(AppError::Kind::Provider));
  EXPECT_EQ(text.error().provider_error_kind(), ProviderErrorKind::ServerError);
  // The error came in the event stream, so a caller cannot tell it by status and has to go by the
  // kind.
  EXPECT_FALSE(text.error().status());
  EXPECT_EQ(text.error().display(), "供应商服务端错误: Overloaded");
}

TEST(StreamChat, StatusAndBodyOutcomes) {
  FakeProvider server;
  const std::string err401 = R"({"error":{"message":"invalid x-api-key","type":"authentication_error"}})";
  // Longer than the 200 characters that are quoted from a refused answer's body, so the expected
  // message ends in an ellipsis.
  const std::string long_body(300, 'e');
  struct Case {
    const char* name;
    bool anthropic;
    Reply reply;
    // Set for the cases that must succeed. An empty string is a success with no text, which
    // differs from nullopt, where `kind` and `message` are compared instead.
    std::optional<std::string> text;  // success
    ProviderErrorKind kind = ProviderErrorKind::Network;
    std::string message = "";
  };
  // The same 401 body is shown in two ways: the Anthropic style picks the message out of the JSON,
  // the OpenAI style quotes the body as it came. Status 429 gets a kind of its own, 400 and 401
  // are client errors and 529 is a server error. A 200 without any stream lines is an empty text,
  // not a failure.
  const Case cases[] = {
      {"401 anthropic: the message", true, Reply::json(401, err401), std::nullopt,
       ProviderErrorKind::ClientError, "请求被拒绝（HTTP 401）: invalid x-api-key"},
      {"401 openai: the body", false, Reply::json(401, err401), std::nullopt, ProviderErrorKind::ClientError,
       "请求被拒绝（HTTP 401）: " + err401},
      {"openai body cut to 200", false, Reply::text(400, long_body), std::nullopt,
       ProviderErrorKind::ClientError, "请求被拒绝（HTTP 400）: " + std::string(200, 'e') + "…"},
      {"529 overloaded", true, Reply::text(529, "busy"), std::nullopt, ProviderErrorKind::ServerError,
       "供应商服务端错误（HTTP 529）: busy"},
      {"429", false, Reply::text(429, "slow"), std::nullopt, ProviderErrorKind::RateLimited,
       "供应商限流（HTTP 429）: slow"},
      {"200 with a whole JSON answer: empty text", false, Reply::openai_chat("whole"), std::string()},
      {"ends without [DONE]: the text so far", false, Reply::sse({openai_chunk("a"), openai_chunk("b")}),
       std::string("ab")},
      {"nothing at all: empty text", true, Reply::text(200, ""), std::string()},
  };
  for (const auto& c : cases) {
    // One scripted reply per request; the server is shared by all cases, so each pass must use up
    // exactly what it pushed.
    server.push("*", c.reply);
    auto r = stream_chat_completion(config_for(server.base_url(), c.anthropic), kPrompt, {},
                                    [](std::string_view) { return StreamControl::Continue; });
    if (c.text) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().display();
      EXPECT_EQ(*r, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().provider_error_kind(), c.kind) << c.name;
      // The refusing status is kept on the error itself, apart from the number in the display
      // text.
      EXPECT_EQ(r.error().status(), c.reply.status) << c.name;
      EXPECT_EQ(r.error().display(), c.message) << c.name;
    }
  }
}

TEST(StreamChat, TransportFailures) {
  // Nobody listening: "请求失败", Network, no status.
  int port = 0;
  {
    // The fake lives just long enough to obtain a port number. At the end of the block it is
    // destroyed, so the number refers to a port on which it no longer listens.
    FakeProvider gone;
    port = gone.port();
  }
  auto none = stream_chat_completion(config_for("http://127.0.0.1:" + std::to_string(port), false), kPrompt,
                                     {}, [](std::string_view) { return StreamControl::Continue; });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().provider_error_kind(), ProviderErrorKind::Network);
  // Just the start is compared, because the rest is the transport's own wording.
  EXPECT_TRUE(none.error().display().starts_with("网络错误: 请求失败: ")) << none.error().display();

  FakeProvider server;
  // The connection breaks after a piece: "流读取失败", and the text so far is discarded.
  Reply broken = Reply::sse({openai_chunk("a")});
  // Breaks the connection instead of ending the answer. This is the difference to an answer that
  // merely lacks [DONE], which succeeds with the text so far.
  broken.reset = true;
  server.push("*", broken);
  std::string seen;
  auto cut =
      stream_chat_completion(config_for(server.base_url(), false), kPrompt, {}, [&](std::string_view s) {
        seen += s;
        return StreamControl::Continue;
      });
  ASSERT_FALSE(cut);
  // The handler did receive the piece, so a caller that showed it must be ready for an error
  // afterwards.
  EXPECT_EQ(seen, "a");
  EXPECT_EQ(cut.error().provider_error_kind(), ProviderErrorKind::Network);
  EXPECT_FALSE(cut.error().status());
  EXPECT_TRUE(cut.error().display().starts_with("网络错误: 流读取失败: ")) << cut.error().display();

  // The next piece never comes within the read limit: Timeout, "流读取失败".
  Reply stall = Reply::sse({openai_chunk("a"), openai_chunk("b")});
  // The second piece is held back for 3000 ms against a read limit of 200 ms, which leaves a wide
  // margin for a slow machine. The first piece arrives without this delay, so the timeout falls
  // into the reading and not into the request.
  stall.chunks[1].delay_ms = 3000;
  server.push("*", stall);
  auto slow = stream_chat_completion(config_for(server.base_url(), false, std::chrono::milliseconds(200)),
                                     kPrompt, {}, [](std::string_view) { return StreamControl::Continue; });
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().provider_error_kind(), ProviderErrorKind::Timeout);
  EXPECT_TRUE(slow.error().display().starts_with("请求超时: 流读取失败: ")) << slow.error().display();
}

TEST(StreamChat, WorkspaceCancelAfterFirstPieceClosesTheConnection) {
  testing::StateFixture fx;
  AppState* state = fx.state.get();
  // The flag is registered before the stream starts, so it is in place when the event callback
  // requests the cancel.
  state->cancel_flags.register_cancel_flag(kWorkspaceCancelKey);
  // The user's cancel lands while the first delta event is being delivered.
  auto handle =
      std::make_shared<HeadlessHandle>(fx.data_dir(), [state](const std::string&, const std::string&) {
        state->cancel_flags.request_cancel(kWorkspaceCancelKey);
      });

  FakeProvider server;
  std::vector<std::string> payloads;
  // Many pieces follow the first, so that there is still plenty to send when the reader leaves. If
  // the answer were short, the fake could finish writing and the cut would go unnoticed.
  for (int i = 0; i < 40; ++i) payloads.push_back(openai_chunk("段" + std::to_string(i)));
  payloads.push_back("[DONE]");
  server.push("*", Reply::sse(payloads, 20));

  bool received = false;
  auto text =
      stream_chat_completion(config_for(server.base_url(), false), kPrompt, {}, [&](std::string_view s) {
        // The helper sends the piece as an event and then reports whether the workspace was
        // cancelled. The order matters: the callback raises the flag during the send, so the same
        // call already answers true. A check made before sending would let "段1" into the text.
        return emit_chapter_stream_delta(received, *handle, state, s) ? StreamControl::Stop
                                                                      : StreamControl::Continue;
      });
  ASSERT_TRUE(text) << text.error().display();
  // A cancel is a success that returns the text received so far, including the piece during which
  // it came.
  EXPECT_EQ(*text, "段0");
  EXPECT_TRUE(received);
  const auto events = handle->events();
  // Asserted because the next lines index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "ai://chapter-stream");
  EXPECT_EQ(events[0].second, R"({"kind":"delta","text":"段0"})");
  // The reader gave the connection up: the fake cannot write the remaining pieces.
  EXPECT_TRUE(server.wait_streams_cut_short(1, 10000));
}

// ---- the answer's end: cut at the output limit, or stopped by the caller ----

TEST(StreamChat, CutAnswersKeepTheirTextInBothStyles) {
  FakeProvider server;
  for (bool anthropic : {false, true}) {
    for (bool cut : {false, true}) {
      SCOPED_TRACE(std::string(anthropic ? "anthropic" : "openai") + (cut ? " cut" : " whole"));
      Reply r = Reply::chat_text("夜色沉沉，他走到");
      // The same scripted text serves both styles, with or without the mark for the output limit.
      if (cut) r.cut_at_limit();
      server.push("*", r);
      // stream_chat_reply returns the text together with the reasons for its end, where
      // stream_chat_completion returns the text alone. That is needed here, as a cut answer has
      // the same text as a whole one.
      auto reply = stream_chat_reply(config_for(server.base_url(), anthropic), kPrompt, {},
                                     [](std::string_view) { return StreamControl::Continue; });
      ASSERT_TRUE(reply) << reply.error().display();
      EXPECT_EQ(reply->text, "夜色沉沉，他走到");
      EXPECT_EQ(reply->cut, cut);
      // Cut and stopped are separate: the first is the provider's limit, the second the caller's
      // wish.
      EXPECT_FALSE(reply->stopped);
    }
  }
}

// A provider that sends its head and then nothing: the stop check ends the wait as a stop long before the
// read limit (30 s here) could end it as a timeout.
TEST(StreamChat, StopWhileTheProviderIsSilent) {
  FakeProvider server;
  for (bool anthropic : {false, true}) {
    SCOPED_TRACE(anthropic ? "anthropic" : "openai");
    // The silence of 120 s is longer than the read limit of 30 s, and that is far longer than the
    // 300 ms until the stop. The result therefore shows which of the three ended the wait.
    server.push("*", Reply::chat_text("迟到的字").gap(120000));
    // Atomic because the helper thread writes it while the stop check reads it.
    std::atomic<bool> stop{false};
    std::thread presser([&] {
      // Gives the request time to be sent and to reach the silent phase, so that the stop
      // interrupts a wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
    int pieces = 0;
    auto reply = stream_chat_reply(
        config_for(server.base_url(), anthropic, std::chrono::seconds(30)), kPrompt, {},
        [&](std::string_view) {
          ++pieces;
          return StreamControl::Continue;
        },
        [&] { return stop.load(); });
    // Joined before the first assertion. ASSERT_TRUE returns from the test on failure, and
    // destroying a thread that is still joinable would terminate the whole test program.
    presser.join();
    ASSERT_TRUE(reply) << reply.error().display();
    // A stop is reported as a success with this flag set, even when not a single piece has come.
    EXPECT_TRUE(reply->stopped);
    EXPECT_EQ(reply->text, "");
    EXPECT_EQ(pieces, 0);
  }
}

}  // namespace
}  // namespace tz
