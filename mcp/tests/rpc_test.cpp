// The call to the desktop program: locating the endpoint file, the request sent, and replies as tool results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace tessaly_zoriv_mcp {
namespace {

using nlohmann::json;
using testing::env_of;
using testing::FakeDesktop;
using testing::TempDir;

// These tests follow one desktop call from the environment to the tool result. The endpoint file
// is located from variables, its url and token go into a POST to a fake desktop program on this
// machine, and the reply comes back as text with an error flag. Locating and loopback checks are
// plain tables; the rest goes through the fixture's call(), which fills in an endpoint path unless
// the test names one. A test writes the endpoint file before it calls, and reads what the fake
// received afterwards, since the file decides where the request goes.
const std::string kNoLocation =
    "未设置 TESSALYCOMIC_RPC_ENDPOINT 且无法推断默认路径；请在客户端 mcp 配置的 env 里指向 TessalyAI漫剧创作 "
    "的 "
    "mcp-rpc.json";

// In each row one of path and error is empty: a location either resolves to a path or gives a
// message, so comparing both fields also catches a path returned along with an error.
struct LocateCase {
  std::map<std::string, std::string> env;
  std::string path;
  std::string error;
};

TEST(LocateEndpointFile, FollowsVariablesThenDataHomeThenHome) {
  // A variable that is blank, even with a tab and the wide space U+3000, or that is not UTF-8,
  // counts as unset and the next source is tried. A relative XDG_DATA_HOME is passed over too:
  // "rel/data" with HOME=/h gives /h/.local/share/..., and without HOME it gives the error. The
  // trailing slash of "/d/" must not be doubled.
  const std::vector<LocateCase> cases = {
      {{{"TESSALYCOMIC_RPC_ENDPOINT", "/x/e.json"}, {"XDG_DATA_HOME", "/d"}}, "/x/e.json", ""},
      {{{"TESSALYCOMIC_RPC_ENDPOINT", "/x/e.json "}}, "/x/e.json ", ""},  // used untrimmed
      {{{"TESSALYCOMIC_RPC_ENDPOINT", " \t\u3000"}, {"XDG_DATA_HOME", "/d"}},
       "/d/com.tessaly.zoriv/mcp-rpc.json",
       ""},
      {{{"TESSALYCOMIC_RPC_ENDPOINT", "\xff/e.json"}, {"HOME", "/h"}},
       "/h/.local/share/com.tessaly.zoriv/mcp-rpc.json",
       ""},
      {{{"XDG_DATA_HOME", "/d/"}}, "/d/com.tessaly.zoriv/mcp-rpc.json", ""},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h/.local/share/com.tessaly.zoriv/mcp-rpc.json", ""},
      {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/h"}}, "/h/.local/share/com.tessaly.zoriv/mcp-rpc.json", ""},
      {{{"XDG_DATA_HOME", "rel/data"}}, "", kNoLocation},
      {{}, "", kNoLocation},
  };
  for (const auto& c : cases) {
    // The lookup sees only the row's map, so variables set on the machine running the tests cannot
    // change the outcome.
    const EndpointLocation got = locate_endpoint_file(env_of(c.env));
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.error, c.error);
  }
}

TEST(LoopbackUrl, OnlyLoopbackHostsCarryTheToken) {
  for (const char* url : {"http://127.0.0.1:4000/mcp-rpc", "http://127.3.2.1/x", "http://localhost:9/mcp-rpc",
                          "http://LOCALHOST/x", "http://[::1]:80/x", "https://127.0.0.1/x"}) {
    EXPECT_TRUE(is_loopback_url(url)) << url;
  }
  // These catch a check that searches the text instead of parsing the host: 127.0.0.1.example.com
  // merely starts like a loopback address, and in the last URL the address is in the path while
  // the host is what follows the "@". Text that is no URL gives false as well.
  for (const char* url : {"http://example.com/x", "http://127.0.0.1.example.com/x", "http://10.0.0.1/x",
                          "http://[::2]/x", "not a url", "", "http://user@evil.test/127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_url(url)) << url;
  }
}

class CallAppRpc : public ::testing::Test {
 protected:
  // The map is taken by value, so the endpoint path added below stays within this one call.
  ToolResult call(std::map<std::string, std::string> env, std::string_view tool = "list_projects",
                  const json& args = json::object()) {
    // The test is for presence, not for content: a test that passes an empty or blank variable
    // keeps it, which is how the fallback to the data directory can be reached through this
    // helper.
    if (!env.contains("TESSALYCOMIC_RPC_ENDPOINT")) env["TESSALYCOMIC_RPC_ENDPOINT"] = endpoint_;
    return call_app_rpc(http_, "Claude (sidecar)", env_of(env), tool, args);
  }
  // Later calls pick up the stored path by themselves. Writing again replaces the content under
  // the same name, so a test can change url or token between two calls.
  void write_endpoint(const std::string& content) { endpoint_ = dir_.write("mcp-rpc.json", content); }

  HttpClient http_;
  TempDir dir_;
  FakeDesktop desktop_;
  // Built from dir_, so it has to be declared after it: members are initialized in order of
  // declaration. It lets a call name the file before anything was written.
  std::string endpoint_ = (dir_.path() / "mcp-rpc.json").string();
};

TEST_F(CallAppRpc, PostsSortedEnvelopeWithBearerToken) {
  write_endpoint(testing::endpoint_file(desktop_.url(), "run-token"));
  desktop_.reply_ok(json::array({1}));
  // The arguments are given with settingsBudget first; the body expected below has projectId
  // first, because nlohmann::json keeps object keys sorted.
  const ToolResult r = call({}, "build_story_context", json{{"settingsBudget", 0}, {"projectId", 3}});
  EXPECT_FALSE(r.is_error);
  // Data is printed with two spaces of indentation, one element to a line, so the array [1]
  // becomes three lines.
  EXPECT_EQ(r.text, "[\n  1\n]");
  const auto seen = desktop_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/mcp-rpc");
  EXPECT_EQ(seen[0].authorization, "Bearer run-token");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // The body is compared as bytes, not as parsed JSON, so this also pins the key order and the
  // absence of spaces.
  EXPECT_EQ(
      seen[0].body,
      R"j({"args":{"projectId":3,"settingsBudget":0},"source":"Claude (sidecar)","tool":"build_story_context"})j");
}

TEST_F(CallAppRpc, TokenVariableWinsOverTheFile) {
  // A file with a url but no token field. It serves two calls: the first has no other token and
  // must fail, the second gets one from the variable and must work with the very same file.
  write_endpoint(json{{"url", desktop_.url()}}.dump());
  EXPECT_EQ(call({}).text, "mcp-rpc.json 缺 token 字段，且未设置 TESSALYCOMIC_TOKEN");
  // Nothing was sent, so the three requests counted further down are exactly the three calls that
  // succeed.
  EXPECT_TRUE(desktop_.seen().empty());

  EXPECT_FALSE(call({{"TESSALYCOMIC_TOKEN", "stored-token "}}).is_error);
  write_endpoint(testing::endpoint_file(desktop_.url(), "file-token"));
  EXPECT_FALSE(call({{"TESSALYCOMIC_TOKEN", "  "}}).is_error);  // blank: the file's token is used
  write_endpoint(testing::endpoint_file(desktop_.url(), ""));
  // An empty token that is present in the file is accepted, unlike a missing field, and the header
  // then carries the scheme with nothing after it.
  EXPECT_FALSE(call({}).is_error);
  const auto seen = desktop_.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].authorization,
            "Bearer stored-token");  // the server's header parser drops the trailing blank
  EXPECT_EQ(seen[1].authorization, "Bearer file-token");
  // Both forms are allowed because the blank after the scheme may be dropped when the header is
  // parsed, as with the stored token above.
  EXPECT_TRUE(seen[2].authorization == "Bearer " || seen[2].authorization == "Bearer")
      << seen[2].authorization;
}

TEST_F(CallAppRpc, EndpointFileFailures) {
  // Neither the directory nor the file exists. The message repeats the path in full so that the
  // user can see which place was tried.
  const std::string missing = (dir_.path() / "nope" / "mcp-rpc.json").string();
  EXPECT_EQ(call({{"TESSALYCOMIC_RPC_ENDPOINT", missing}}).text,
            "读不到 TessalyAI漫剧创作 MCP 端点文件 " + missing +
                "（TessalyAI漫剧创作 主应用没在运行？请先打开桌面端）");
  // Bytes of the path that are not UTF-8 are shown as U+FFFD.
  EXPECT_EQ(
      call({{"TESSALYCOMIC_RPC_ENDPOINT", " "}, {"XDG_DATA_HOME", "/tmp/\xff-x"}}).text,
      "读不到 TessalyAI漫剧创作 MCP 端点文件 /tmp/\uFFFD-x/com.tessaly.zoriv/mcp-rpc.json（TessalyAI漫剧创作 "
      "主应用没在运行？请先打开桌面端）");
  // The path exists but is a directory, so it cannot be read as a file; the user sees the same
  // message as for a missing one.
  EXPECT_EQ(call({{"TESSALYCOMIC_RPC_ENDPOINT", dir_.path().string()}}).text,
            "读不到 TessalyAI漫剧创作 MCP 端点文件 " + dir_.path().string() +
                "（TessalyAI漫剧创作 主应用没在运行？请先打开桌面端）");

  struct Case {
    std::string content;
    std::string text;
  };
  // The rows go from the outside in. Bytes that are not UTF-8 count as an unreadable file, not as
  // bad JSON; then the text must parse, then hold a url, then a token. An array has no fields, so
  // it lacks the url even with an address in it, and a number in place of a string counts as
  // missing.
  const std::vector<Case> cases = {
      {"{\"url\": \"\xff\"}", "读不到 TessalyAI漫剧创作 MCP 端点文件 " + endpoint_ +
                                  "（TessalyAI漫剧创作 主应用没在运行？请先打开桌面端）"},
      {"{url", "mcp-rpc.json 内容不是合法 JSON"},
      {"", "mcp-rpc.json 内容不是合法 JSON"},
      {"[\"http://127.0.0.1:1\"]", "mcp-rpc.json 缺 url 字段"},
      {R"({"token":"t"})", "mcp-rpc.json 缺 url 字段"},
      {R"({"token":"t","url":5})", "mcp-rpc.json 缺 url 字段"},
      {R"({"token":5,"url":"http://127.0.0.1:1/x"})",
       "mcp-rpc.json 缺 token 字段，且未设置 TESSALYCOMIC_TOKEN"},
  };
  for (const auto& c : cases) {
    write_endpoint(c.content);
    const ToolResult r = call({});
    EXPECT_TRUE(r.is_error);
    // The content is added to the failure message because the same text is expected from several
    // rows.
    EXPECT_EQ(r.text, c.text) << c.content;
  }
  // The variable is present but empty and the map holds nothing else, so no default path can be
  // derived and the locating error itself becomes the tool result.
  EXPECT_EQ(call({{"TESSALYCOMIC_RPC_ENDPOINT", ""}}).text, kNoLocation);
  EXPECT_TRUE(desktop_.seen().empty());
}

TEST_F(CallAppRpc, RepliesBecomeToolResults) {
  write_endpoint(testing::endpoint_file(desktop_.url(), "t"));
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string text;
    bool is_error;
  };
  // Success needs "ok" to be the boolean true: the string "true" and the number 1 are both errors.
  // The body decides the text, not the status. A kind that is not a string becomes "error" and a
  // missing message becomes the unknown-error text, so {"ok":1,"kind":5,"error":"x"} reads
  // "[error] x". Success without data prints null.
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"data":{"b":1,"a":[1,2],"c":{},"d":[]}})", "application/json",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1,\n  \"c\": {},\n  \"d\": []\n}", false},
      {200, R"({"ok":true})", "application/json", "null", false},
      {200, R"({"ok":true,"data":"第一章 \"开端\""})", "application/json", R"("第一章 \"开端\"")", false},
      {200, R"({"data":{"标题":"雪"},"ok":true})", "application/json", "{\n  \"标题\": \"雪\"\n}", false},
      {401, R"({"ok":false,"kind":"auth","error":"无效 token"})", "application/json", "[auth] 无效 token",
       true},
      {200, R"({"ok":false,"kind":"denied","error":"只读 token"})", "application/json", "[denied] 只读 token",
       true},
      {200, R"({"ok":false})", "application/json", "[error] 未知错误", true},
      {200, R"({"ok":"true"})", "application/json", "[error] 未知错误", true},
      {500, R"({"ok":1,"kind":5,"error":"x"})", "application/json", "[error] x", true},
      {200, R"([true])", "application/json", "[error] 未知错误", true},
  };
  for (const auto& c : cases) {
    desktop_.reply(c.status, c.body, c.content_type);
    const ToolResult r = call({});
    EXPECT_EQ(r.text, c.text) << c.body;
    EXPECT_EQ(r.is_error, c.is_error) << c.body;
  }

  // A reply that is not JSON at all, such as a web framework's own refusal, must become an error
  // result instead of an exception.
  desktop_.reply(415, "Expected request with `Content-Type: application/json`", "text/plain");
  const ToolResult plain = call({});
  EXPECT_TRUE(plain.is_error);
  EXPECT_TRUE(plain.text.starts_with("TessalyAI漫剧创作 主应用返回的响应无法解析: ")) << plain.text;
  // The text is kept to a single line.
  EXPECT_EQ(plain.text.find('\n'), std::string::npos);

  // Whatever listens at the port, a reply nested far deeper than any data is refused, not followed down.
  const std::size_t depth = 1'000'000;
  // The envelope is well formed and a million arrays are nested in its data. A reader that
  // recursed once per level could run out of stack, which would end the test process instead of
  // failing a check.
  desktop_.reply(200, R"({"ok":true,"data":)" + std::string(depth, '[') + std::string(depth, ']') + "}");
  const ToolResult deep = call({});
  EXPECT_TRUE(deep.is_error);
  // Only the first 200 bytes are shown on failure, in case the text carries the two million
  // brackets.
  EXPECT_TRUE(deep.text.starts_with("TessalyAI漫剧创作 主应用返回的响应无法解析: "))
      << deep.text.substr(0, 200);
}

// A desktop program that says it printed "data" has its text handed on as it is; the text is the one the
// bridge would print from the compact reply, so the client reads the same either way. Without that answer
// header, or with a body of another shape, the reply is read as before.
TEST_F(CallAppRpc, PrintedDataIsHandedOnAsItIs) {
  write_endpoint(testing::endpoint_file(desktop_.url(), "t"));
  // The value gathers what two printers could write differently: escaped quotes and backslashes, a
  // control character, an emoji, a fraction, null, an empty array and nested objects.
  const json data =
      json::parse(R"([{"title":"第一章 \"开端\"\n\t","word_count":3,"list":[1,{"z":null,"a":[]}],)"
                  R"("ratio":0.2,"emoji":"😀\u0001","nested":{"deep":{"b":true,"a":"\\"}}}])");
  // This is the reference text: two-space indentation, non-ASCII left as it is, and invalid bytes
  // replaced instead of throwing.
  const std::string printed = data.dump(2, ' ', false, json::error_handler_t::replace);
  std::string asked;
  desktop_.on_post([&](const tz::http::ServerRequest& req, tz::http::ServerResponse& res) {
    // The bridge asks for printed data with the same header that the desktop answers with; the
    // value is kept here and checked after the call has returned.
    asked = req.header(kDataFormHeader);
    res.set_status(200);
    res.set_header(kDataFormHeader, kPrintedData);
    // The shape matters to the byte: "data" comes first, and "ok":true closes the object directly
    // after it, so the text between can be cut out without parsing.
    res.set_body("{\"data\":" + printed + ",\"ok\":true}", "application/json");
  });
  const ToolResult fast = call({});
  EXPECT_EQ(asked, kPrintedData);
  EXPECT_FALSE(fast.is_error);
  EXPECT_EQ(fast.text, printed);

  // The same value again, now through the fake's ordinary reply, must give the same text as the
  // printed one.
  desktop_.reply_ok(data);
  const ToolResult parsed = call({});
  EXPECT_FALSE(parsed.is_error);
  EXPECT_EQ(parsed.text, fast.text);

  // The header without the envelope's shape, or the shape without the header: read as JSON.
  for (const bool with_header : {true, false}) {
    // Both replies hold "b" before "a" on one line. Handed on untouched they would keep that form;
    // the sorted and indented text expected below proves that they were parsed.
    desktop_.on_post([&](const tz::http::ServerRequest&, tz::http::ServerResponse& res) {
      res.set_status(200);
      if (with_header) res.set_header(kDataFormHeader, kPrintedData);
      res.set_body(
          with_header ? R"({"ok":true,"data":{"b":1,"a":2}})" : R"({"data":{"b":1,"a":2},"ok":true})",
          "application/json");
    });
    const ToolResult r = call({});
    EXPECT_EQ(r.text, "{\n  \"a\": 2,\n  \"b\": 1\n}") << with_header;
  }
  // Only the envelope is cut away, which leaves "[]". With "ok" false, or with the closing brace
  // gone, there is no value and the caller has to parse.
  EXPECT_EQ(printed_data_of(R"({"data":[],"ok":true})").value_or("?"), "[]");
  EXPECT_FALSE(printed_data_of(R"({"data":[],"ok":false})"));
  EXPECT_FALSE(printed_data_of(R"({"data":,"ok":true)"));
}

TEST_F(CallAppRpc, UnreachableDesktopNamesTheCauseButNeverTheToken) {
  int dead_port = 0;
  {
    FakeDesktop gone;
    // The fake is destroyed at the end of this block, which leaves a port that was valid a moment
    // ago with nobody listening. std::stoi stops at the first character that is not a digit, so a
    // path after the port does no harm.
    dead_port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
  }
  write_endpoint(testing::endpoint_file("http://127.0.0.1:" + std::to_string(dead_port) + "/mcp-rpc",
                                        "secret-run-token"));
  const ToolResult r = call({});
  EXPECT_TRUE(r.is_error);
  // Only the start and the end are compared, because the cause between the brackets depends on the
  // system.
  EXPECT_TRUE(r.text.starts_with("无法连接 TessalyAI漫剧创作 主应用（")) << r.text;
  EXPECT_TRUE(r.text.ends_with("）。请确认 TessalyAI漫剧创作 桌面端正在运行。")) << r.text;
  EXPECT_EQ(r.text.find("secret-run-token"), std::string::npos);

  // A URL that cannot be used at all is reported as such, not as an address off the machine.
  for (const char* url : {"ftp://127.0.0.1:21/x", "http://127.0.0.1:99999/mcp-rpc", "127.0.0.1:4000/mcp-rpc",
                          "not a url", ""}) {
    // In turn: a scheme that is not HTTP, a port above 65535, no scheme, plain words, and an empty
    // string. The empty url is still a string, so it gets past the missing-field check that an
    // absent url fails.
    write_endpoint(testing::endpoint_file(url, "secret-run-token"));
    const ToolResult bad = call({});
    EXPECT_TRUE(bad.is_error);
    EXPECT_TRUE(bad.text.starts_with("无法连接 TessalyAI漫剧创作 主应用（")) << url << ": " << bad.text;
    EXPECT_TRUE(bad.text.ends_with("）。请确认 TessalyAI漫剧创作 桌面端正在运行。")) << bad.text;
    EXPECT_EQ(bad.text.find("secret-run-token"), std::string::npos);
  }
}

TEST_F(CallAppRpc, TokenIsNeverSentOffTheMachineNorThroughAProxyNorInAHeaderItCouldSplit) {
  // The .invalid domain is reserved and does not resolve. Getting the loopback refusal instead of
  // a connection error shows that the host was judged before any attempt to connect.
  write_endpoint(testing::endpoint_file("http://example.invalid/mcp-rpc", "secret"));
  const ToolResult far = call({});
  EXPECT_TRUE(far.is_error);
  EXPECT_EQ(
      far.text,
      "mcp-rpc.json 的 url 不是本机回环地址（只接受 127.0.0.1 / localhost / ::1），为保护 token 已拒绝发送");

  // A proxy named by the environment is not used for the loopback call.
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  ::unsetenv("NO_PROXY");
  ::unsetenv("no_proxy");
  write_endpoint(testing::endpoint_file(desktop_.url(), "t"));
  // The proxy variables point at a port other than the fake's and the exception lists are cleared,
  // so a call that went through the proxy would not succeed here.
  const ToolResult via_env_proxy = call({});
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  ::unsetenv("ALL_PROXY");
  EXPECT_FALSE(via_env_proxy.is_error) << via_env_proxy.text;

  // A line break in the token would end the Authorization header and start a second one. The call
  // has to fail, and the error must not repeat the token.
  const ToolResult injected = call({{"TESSALYCOMIC_TOKEN", "t\r\nX-Injected: 1"}});
  EXPECT_TRUE(injected.is_error);
  EXPECT_EQ(injected.text.find("X-Injected"), std::string::npos);
  // The one request is the call made under the proxy variables; neither the far address nor the
  // token with the line break reached the fake.
  EXPECT_EQ(desktop_.seen().size(), 1u);
}

TEST_F(CallAppRpc, EachCallReadsTheEndpointFileAfresh) {
  write_endpoint(testing::endpoint_file(desktop_.url(), "first"));
  EXPECT_FALSE(call({}).is_error);
  // The first fake stays up, so a call using the old url would still succeed there. Only the count
  // and the token seen by the second one tell the two apart.
  FakeDesktop restarted;
  restarted.reply_ok("again");
  write_endpoint(testing::endpoint_file(restarted.url(), "second"));
  const ToolResult r = call({});
  EXPECT_EQ(r.text, "\"again\"");
  ASSERT_EQ(restarted.seen().size(), 1u);
  EXPECT_EQ(restarted.seen()[0].authorization, "Bearer second");
}

// The file is kept in mind between calls: a file put in its place by a rename (as the desktop program writes
// it) is read again even when its size and time are those of the one before.
TEST_F(CallAppRpc, AFileReplacedUnderTheSameSizeAndTimeIsReadAgain) {
  // "token-a" and "token-b" have the same length and the url is unchanged, so both files have the
  // same size.
  write_endpoint(testing::endpoint_file(desktop_.url(), "token-a"));
  EXPECT_FALSE(call({}).is_error);
  const auto written = std::filesystem::last_write_time(endpoint_);
  const std::string next = (dir_.path() / "next.json").string();
  {
    // The stream is closed at the end of the block, before the time is set; a later flush would
    // move the time forward again.
    std::ofstream out(next, std::ios::binary);
    out << testing::endpoint_file(desktop_.url(), "token-b");
  }
  // The time is copied before the rename, so at no moment does the endpoint path show a file with
  // a different time.
  std::filesystem::last_write_time(next, written);
  std::filesystem::rename(next, endpoint_);
  EXPECT_FALSE(call({}).is_error);
  const auto seen = desktop_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, "Bearer token-a");
  // The second token proves the new content was read. A cache keyed on path, size and time alone
  // would send token-a twice.
  EXPECT_EQ(seen[1].authorization, "Bearer token-b");
}

}  // namespace
}  // namespace tessaly_zoriv_mcp
