// The MCP endpoint over real loopback HTTP: statuses, token checks, audit rows, read-only and work-scoped
// tokens, the endpoint file and the refusal of browser-borne requests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/db.hpp"
#include "database/mcp_token_store.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/access_tokens.hpp"
#include "services/mcp_host/dispatcher.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/utf8.hpp"
#include "support/test_state.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::StateFixture;

// This is 43 characters long, the same length that McpHostStartTest expects of a token made by a
// real start.
constexpr const char* kRunToken = "run-token-for-tests-0123456789abcdefghijklm";

// Reads the bytes as they are, so exact-text checks see every newline. A file that cannot be
// opened reads as an empty string, on which json::parse then throws.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What one request gave back. Status 0 means that no HTTP response came at all; value() throws
// when the body is not JSON, so it suits only answers that carry the envelope.
struct Answer {
  int status = 0;
  std::string body;
  std::string data_form;  // the answer's kDataFormHeader
  json value() const { return json::parse(body); }
};

// Each test gets its own state and its own server on a loopback port. Tests prepare rows directly
// in the database with add_work, add_chap and stored_token, send requests through post or call,
// and read the outcome back with audit(). Only requests over HTTP are meant to leave audit rows;
// the helpers bypass the endpoint.
class HostTest : public ::testing::Test {
 protected:
  // The port is known once bind returns, and serving runs in the background because the test
  // thread itself is the client. When bind fails, ASSERT_TRUE leaves here with `server` still
  // null.
  void SetUp() override {
    auto s = McpServer::bind(f.state, kRunToken);
    ASSERT_TRUE(s) << s.error().display();
    server = std::move(*s);
    server->serve_in_background();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no server to stop.
    if (server) server->stop();
  }

  // `auth` is the whole Authorization value, sent as given, so tests can malform the prefix or the
  // blanks; nullopt sends no such header. The default is the valid run token. `extra` may carry
  // Host or Origin to imitate other callers.
  Answer post(const std::string& body, std::optional<std::string> auth = std::string("Bearer ") + kRunToken,
              const std::string& content_type = "application/json", httplib::Headers extra = {},
              const std::string& path = "/mcp-rpc") {
    httplib::Client cli("127.0.0.1", server->port());
    httplib::Headers headers = std::move(extra);
    if (auth) headers.emplace("Authorization", *auth);
    auto res = cli.Post(path, headers, body, content_type);
    // A transport failure becomes an Answer with status 0, which fails the caller's status check
    // instead of dereferencing a missing result.
    if (!res) return {};
    return {res->status, res->body, res->get_header_value(kDataFormHeader)};
  }
  // Here `auth` is the bare token and "Bearer " is put before it, unlike in post. Leaving it out
  // means the run token, not a request without a token; for that, call post with nullopt.
  Answer call(const std::string& tool, const json& args, std::optional<std::string> auth = std::nullopt) {
    return post(json{{"tool", tool}, {"args", args}, {"source", "test"}}.dump(),
                auth ? "Bearer " + *auth : std::string("Bearer ") + kRunToken);
  }

  // Dereferences the result unchecked: a failed insert is a broken setup, not something these
  // tests examine.
  std::int64_t add_work(const std::string& title) {
    ProjectInput in;
    in.title = title;
    return *add_project(f.state->db, in);
  }
  std::int64_t add_chap(std::int64_t project, const std::string& title) {
    ChapterInput in;
    in.project_id = project;
    in.title = title;
    return *add_chapter(f.state->db, in);
  }
  // Gives the rows newest first, in a form that compares with a JSON literal; the kind of a
  // successful call becomes null. It uses EXPECT_TRUE because the ASSERT_ macros need a function
  // that returns void.
  json audit() {
    json out = json::array();
    auto rows = list_mcp_audit(f.state->db, -1);
    EXPECT_TRUE(rows);
    for (const auto& e : *rows) {
      out.push_back({{"source", e.source},
                     {"tool", e.tool},
                     {"args", e.args},
                     {"ok", e.ok},
                     {"kind", e.kind ? json(*e.kind) : json(nullptr)}});
    }
    return out;
  }
  // Returns the token text to present in a request. Without `ids` the token is not tied to any
  // works; with a list it reaches just those, and an empty list would reach none.
  std::string stored_token(bool read_only, std::optional<std::vector<std::int64_t>> ids = std::nullopt,
                           const std::string& name = "cli") {
    auto created = create_mcp_token(*f.state, name, read_only, ids);
    EXPECT_TRUE(created);
    return created->token;
  }

  // Declared before `server` so that it is destroyed after it: members go in reverse order, and
  // the server was bound to this state.
  StateFixture f;
  std::unique_ptr<McpServer> server;
};

TEST_F(HostTest, ListProjectsWithTheRunToken) {
  auto a = call("list_projects", json::object());
  EXPECT_EQ(a.status, 200);
  // Whole bodies can be compared as text because nlohmann::json keeps object keys sorted, which
  // puts "data" before "ok".
  EXPECT_EQ(a.body, R"({"data":[],"ok":true})");
  // The bare token without "Bearer " is accepted too.
  EXPECT_EQ(post(R"({"tool":"list_projects"})", std::string(kRunToken)).status, 200);
}

// Asked by the bridge, "data" comes printed as the bridge shows it: the same text the bridge printed from the
// compact reply, for texts with escapes, non-ASCII and ill-formed bytes and for nested values; the envelope
// reads as the same value. Failures keep their one form.
TEST_F(HostTest, PrintedDataIsTheTextTheBridgePrintsFromTheCompactReply) {
  const auto work = add_work("长\"夜\"\\集");
  ChapterInput in;
  in.project_id = work;
  in.title = "第一章\t开端";
  // One text covers a newline, quotes, a control character, a four-byte character and a byte that
  // is never valid UTF-8. A hex escape swallows every hex digit that follows it, so keep a non-hex
  // character after \x01 and \xff when editing.
  in.content = std::string("雪夜里\n\"你来了\"\x01 😀 坏\xff字节");
  const auto chapter = add_chapter(f.state->db, in);
  ASSERT_TRUE(chapter);
  add_chap(work, "第二章");
  const httplib::Headers printed{{kDataFormHeader, kPrintedData}};
  for (const auto& [tool, args] : std::vector<std::pair<std::string, json>>{
           {"list_chapters", {{"projectId", work}}},
           {"get_chapter", {{"id", *chapter}}},
           {"list_projects", json::object()},
           {"get_project", {{"id", work}}},
           {"build_story_context", {{"projectId", work}, {"chapterId", *chapter}}}}) {
    const std::string body = json{{"tool", tool}, {"args", args}, {"source", "test"}}.dump();
    // The two requests differ in the one header alone, so any difference between the answers comes
    // from it.
    const Answer compact = post(body);
    const Answer pretty = post(body, std::string("Bearer ") + kRunToken, "application/json", printed);
    ASSERT_EQ(compact.status, 200) << tool;
    ASSERT_EQ(pretty.status, 200) << tool;
    EXPECT_EQ(compact.data_form, "") << tool;
    EXPECT_EQ(pretty.data_form, kPrintedData) << tool;
    const json data = compact.value().at("data");
    // The expected text is built from the compact answer: its data is printed with an indent of
    // two as if it stood alone, then put in an envelope without blanks. An object {"id":1} would
    // thus give {"data":{, a line with "id": 1 indented by two, and },"ok":true}. Its lines are
    // not indented further for being inside the envelope.
    EXPECT_EQ(pretty.body,
              "{\"data\":" + data.dump(2, ' ', false, json::error_handler_t::replace) + ",\"ok\":true}")
        << tool;
    EXPECT_EQ(pretty.value(), compact.value()) << tool;
  }
  // An id that no chapter has makes the tool fail although the printed form was asked for.
  const Answer missing = post(json{{"tool", "get_chapter"}, {"args", {{"id", 999}}}}.dump(),
                              std::string("Bearer ") + kRunToken, "application/json", printed);
  EXPECT_EQ(missing.data_form, "");
  EXPECT_EQ(missing.value().at("ok"), false);
}

TEST_F(HostTest, StatusesOfRefusedRequests) {
  const std::string unauthorized = R"({"error":"无效 token","kind":"auth","ok":false})";
  // `body_start` is compared as a prefix, since the parse error of the JSON library follows the
  // fixed words in some answers.
  struct Case {
    const char* what;
    Answer answer;
    int status;
    std::string body_start;
  };
  // Starts like a JSON array but is ten bytes over the limit. The answer has to be 413 and not the
  // 400 of a parse error, so the size is judged before the content.
  std::string big(kMaxBodyBytes + 10, ' ');
  big[0] = '[';
  // The requests are sent while this array is being built, and checked afterwards. Their mix of
  // faults pins the order of the checks: text/plain without a token gives 415, broken JSON with a
  // wrong token gives 400, and a missing tool with a wrong token gives 422. The token is therefore
  // judged after the content type, the syntax and the shape of the body. The Host and Origin cases
  // carry the valid token, so their 403 cannot come from a bad one.
  const Case cases[] = {
      {"no token", post(R"({"tool":"list_projects"})", std::nullopt), 401, unauthorized},
      {"wrong token", post(R"({"tool":"list_projects"})", std::string("Bearer nope")), 401, unauthorized},
      {"lower-case bearer", post(R"({"tool":"list_projects"})", std::string("bearer ") + kRunToken), 401,
       unauthorized},
      {"token one byte short",
       post(R"({"tool":"list_projects"})", std::string("Bearer ") + std::string(kRunToken).substr(1)), 401,
       unauthorized},
      // A token is taken exactly as sent: blanks after it, or between "Bearer" and it, are part of it.
      {"blank after the token", post(R"({"tool":"list_projects"})", std::string("Bearer ") + kRunToken + " "),
       401, unauthorized},
      {"tab after the token", post(R"({"tool":"list_projects"})", std::string("Bearer ") + kRunToken + "\t"),
       401, unauthorized},
      {"blank after a bare token", post(R"({"tool":"list_projects"})", std::string(kRunToken) + "  "), 401,
       unauthorized},
      {"two blanks after Bearer", post(R"({"tool":"list_projects"})", std::string("Bearer  ") + kRunToken),
       401, unauthorized},
      {"text/plain", post(R"({"tool":"list_projects"})", std::nullopt, "text/plain"), 415,
       "Expected request with `Content-Type: application/json`"},
      {"oversized", post(big), 413, "Failed to buffer the request body: length limit exceeded"},
      {"not JSON", post("{nope", std::string("Bearer wrong")), 400,
       "Failed to parse the request body as JSON: "},
      {"no tool", post(R"({"args":{}})", std::string("Bearer wrong")), 422,
       "Failed to deserialize the JSON body into the target type: missing field `tool`"},
      {"repeated tool", post(R"({"tool":"a","tool":"b"})"), 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `tool`"},
      {"other path", post("{}", std::nullopt, "application/json", {}, "/other"), 404, ""},
      {"evil Host",
       post(R"({"tool":"list_projects"})", std::string("Bearer ") + kRunToken, "application/json",
            {{"Host", "evil.example"}}),
       403, ""},
      {"browser Origin",
       post(R"({"tool":"list_projects"})", std::string("Bearer ") + kRunToken, "application/json",
            {{"Origin", "http://127.0.0.1:1234"}}),
       403, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.what;
    EXPECT_TRUE(c.answer.body.starts_with(c.body_start)) << c.what << ": " << c.answer.body;
  }
  // post can only send POST, so the wrong method on the right path needs a client of its own.
  httplib::Client cli("127.0.0.1", server->port());
  auto get = cli.Get("/mcp-rpc");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "");
  // None of these reached a tool, so none left an audit row.
  EXPECT_EQ(audit(), json::array());
}

// A body sent in chunks has no length up front; the limit holds for it all the same.
TEST_F(HostTest, ChunkedBodiesAreHeldToTheSameLimit) {
  struct Case {
    std::size_t padding;
    int status;
    std::string body_start;
  };
  // Hides the fixture's call() inside this test. The text is 24 bytes long; blanks after it are
  // legal JSON whitespace, so padding changes the size of the body and not its meaning.
  const std::string call = R"({"tool":"list_projects"})";
  // The first two cases sit on either side of the edge: 24 bytes plus kMaxBodyBytes - 24 blanks is
  // exactly the limit and passes, one blank more is refused. The third is far over, so the limit
  // is passed long before the body ends.
  const Case cases[] = {
      {kMaxBodyBytes - call.size(), 200, R"({"data":[],"ok":true})"},
      {kMaxBodyBytes - call.size() + 1, 413, "Failed to buffer the request body: length limit exceeded"},
      {3 * kMaxBodyBytes, 413, "Failed to buffer the request body: length limit exceeded"},
  };
  for (const auto& c : cases) {
    const std::string body = call + std::string(c.padding, ' ');
    httplib::Client cli("127.0.0.1", server->port());
    // This overload takes a content provider and no length, which makes httplib send the body with
    // chunked transfer encoding.
    auto res = cli.Post(
        "/mcp-rpc", {{"Authorization", std::string("Bearer ") + kRunToken}},
        [&](std::size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes already sent. Pieces are 64 KiB, and the last one is
          // whatever remains.
          const std::size_t n = std::min<std::size_t>(64 * 1024, body.size() - offset);
          sink.write(body.data() + offset, n);
          // Without a length, done() is the one sign that the body has ended; without it the
          // client would go on asking for more.
          if (offset + n == body.size()) sink.done();
          return true;
        },
        "application/json");
    ASSERT_TRUE(res) << c.padding;
    EXPECT_EQ(res->status, c.status) << c.padding;
    EXPECT_TRUE(res->body.starts_with(c.body_start)) << c.padding << ": " << res->body.substr(0, 200);
  }
  // Only the call within the limit reached a tool.
  EXPECT_EQ(audit().size(), 1u);
}

// In the array form the fields go by position, tool first and args second, and the args may be
// left out.
TEST_F(HostTest, ArrayFormAndJsonSuffixContentTypeAreAccepted) {
  EXPECT_EQ(post(R"(["list_projects"])", std::string("Bearer ") + kRunToken, "application/vnd.x+json").status,
            200);
  EXPECT_EQ(
      post(R"(["list_projects",{}])", std::string("Bearer ") + kRunToken, "application/json; charset=utf-8")
          .status,
      200);
}

TEST_F(HostTest, AuditRowsForEveryAuthenticatedCall) {
  const std::int64_t work = add_work("书");
  call("get_project", {{"id", work}});
  call("get_project", {{"id", 999}});
  // An unknown tool is still an authenticated call and gets a row. Its name is kept with the
  // trailing blank, and its args are stored with sorted keys: b, a is sent and a, b is expected.
  call("no_such_tool ", {{"b", 1}, {"a", "中"}});
  post(R"({"tool":"list_projects"})");
  call("list_projects", json::object(), std::string("bad"));  // refused: no row
  const json rows = audit();
  // Five calls give four rows, newest first. A request without args is recorded as the text null.
  // The sent source "test" appears nowhere: the source column names the token. The raw string is
  // interrupted once to insert the id of the work, which is known only at run time.
  const json expected = json::parse(R"([
    {"source":"本机令牌","tool":"list_projects","args":"null","ok":true,"kind":null},
    {"source":"本机令牌","tool":"no_such_tool ","args":"{\"a\":\"中\",\"b\":1}","ok":false,"kind":"error"},
    {"source":"本机令牌","tool":"get_project","args":"{\"id\":999}","ok":false,"kind":"notfound"},
    {"source":"本机令牌","tool":"get_project","args":"{\"id\":)" +
                                    std::to_string(work) + R"(}","ok":true,"kind":null}
  ])");
  EXPECT_EQ(rows, expected);
}

TEST_F(HostTest, ReadOnlyStoredTokenIsRefusedWritesButReads) {
  const std::string token = stored_token(true, std::nullopt, "只读客户端");
  const std::int64_t work = add_work("书");
  struct Case {
    const char* tool;
    const char* kind;
    const char* message;
  };
  // Refusals by a tool come with HTTP status 200 and ok false; 401 is kept for tokens that are not
  // accepted. The first three share the wording for writes, which also covers export_media_file
  // and import_split_preview, while AI and media generation tools each have their own.
  const Case cases[] = {
      {"create_chapter", "denied", "当前 token 为只读，无权执行写操作「create_chapter」"},
      {"export_media_file", "denied", "当前 token 为只读，无权执行写操作「export_media_file」"},
      {"import_split_preview", "denied", "当前 token 为只读，无权执行写操作「import_split_preview」"},
      {"ai_review_chapter", "denied", "只读 token 无权调用 AI 工具「ai_review_chapter」"},
      {"generate_shot_image", "denied", "只读 token 无权调用媒体生成工具「generate_shot_image」"},
  };
  for (const auto& c : cases) {
    auto a = call(c.tool, json::object(), token);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.value(), (json{{"ok", false}, {"kind", c.kind}, {"error", c.message}})) << c.tool;
  }
  auto listed = call("list_chapters", {{"projectId", work}}, token);
  EXPECT_EQ(listed.value(), (json{{"ok", true}, {"data", json::array()}}));
  auto story = call("build_story_context", {{"projectId", work}}, token);
  EXPECT_EQ(story.value(), (json{{"ok", true}, {"data", {{"context", "【作品】《书》"}}}}));
  const json rows = audit();
  // Seven calls were made, newest first: row 0 is build_story_context, row 1 is list_chapters and
  // row 2 is the last refused case, generate_shot_image. Refused writes are thus recorded too.
  EXPECT_EQ(rows[0]["source"], "只读客户端");
  EXPECT_EQ(rows[0]["tool"], "build_story_context");
  EXPECT_EQ(rows[2]["kind"], "denied");
  auto tokens = *list_mcp_tokens(f.state->db);
  ASSERT_EQ(tokens.size(), 1u);
  // Using the token over HTTP is what sets this time.
  EXPECT_TRUE(tokens[0].last_used_at.has_value());
  // The token never shows up in an audit row.
  EXPECT_EQ(rows.dump().find(token), std::string::npos);
}

TEST_F(HostTest, RevokedAndDeletedTokensAreRefused) {
  const std::string token = stored_token(false);
  EXPECT_EQ(call("list_projects", json::object(), token).status, 200);
  // The fixture's database starts empty, so the token just made is the only one and sits at index
  // 0.
  auto id = (*list_mcp_tokens(f.state->db))[0].id;
  ASSERT_TRUE(revoke_mcp_token(f.state->db, id));
  EXPECT_EQ(call("list_projects", json::object(), token).status, 401);
  ASSERT_TRUE(delete_mcp_token(f.state->db, id));
  EXPECT_EQ(call("list_projects", json::object(), token).status, 401);
  // Just the first call got past the token check; the two refused ones left no row.
  EXPECT_EQ(audit().size(), 1u);
}

TEST_F(HostTest, WorkScopedTokenReachesOnlyItsWorks) {
  const std::int64_t mine = add_work("我的");
  const std::int64_t other = add_work("别人的");
  const std::int64_t my_chapter = add_chap(mine, "一");
  const std::int64_t their_chapter = add_chap(other, "二");
  const std::string token = stored_token(false, std::vector<std::int64_t>{mine});

  // A listing is filtered to the token's works and not refused, unlike the direct requests for the
  // other work below.
  auto listed = call("list_projects", json::object(), token).value();
  ASSERT_EQ(listed["data"].size(), 1u);
  EXPECT_EQ(listed["data"][0]["id"], mine);

  EXPECT_TRUE(call("get_chapter", {{"id", my_chapter}}, token).value()["ok"]);
  struct Case {
    const char* tool;
    json args;
  };
  // Two cases name the foreign work itself. The others name only one of its chapters, so the scope
  // holds only if the chapter is traced back to the work that owns it.
  const Case denied_cases[] = {
      {"list_chapters", {{"projectId", other}}},
      {"get_project", {{"id", other}}},
      {"get_chapter", {{"id", their_chapter}}},
      {"list_storyboard_shots", {{"chapterId", their_chapter}}},
      {"list_chapter_versions", {{"chapterId", their_chapter}}},
      {"list_film_tasks", {{"chapterId", their_chapter}}},
  };
  for (const auto& c : denied_cases) {
    auto a = call(c.tool, c.args, token).value();
    EXPECT_EQ(a["kind"], "denied") << c.tool << " " << a.dump();
    EXPECT_NE(a["error"].get<std::string>().find(c.tool), std::string::npos);
  }
  // A record that does not exist is reported as without the scope.
  EXPECT_EQ(call("get_chapter", {{"id", 4242}}, token).value()["kind"], "notfound");

  // An empty work set reaches nothing; a token without one reaches everything.
  ASSERT_TRUE(f.state->db.with(
      [&](db::Connection& c) { return c.run("UPDATE mcp_token SET project_ids = 'not json'"); }));
  // A set that cannot be read counts as empty, not as unlimited: even `mine`, which this token
  // could reach a moment ago, is now denied.
  EXPECT_EQ(call("list_projects", json::object(), token).value()["data"], json::array());
  EXPECT_EQ(call("list_chapters", {{"projectId", mine}}, token).value()["kind"], "denied");
  // Made after the UPDATE on purpose. That statement has no WHERE and would have spoiled this
  // token's scope as well.
  const std::string open = stored_token(false);
  EXPECT_EQ(call("list_projects", json::object(), open).value()["data"].size(), 2u);
}

TEST_F(HostTest, ALongToolDoesNotBlockAQuickOne) {
  // Two signals order the threads: `entered` tells the test that the slow tool is running, and
  // `release` lets that tool finish. A promise can be set only once, so the replaced tool can
  // serve a single call.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  plug_all_mcp_tools();  // else the first call would plug the real arm over this one
  // The registry is shared by the whole process and the lambda refers to locals of this test, so
  // the previous tool is kept here and must be put back before the test returns.
  auto previous = ToolRegistry::instance().swap("ffmpeg_status", [&](ToolCall&) -> ToolResult {
    entered.set_value();
    released.wait();
    return Json("done");
  });
  auto slow = std::async(std::launch::async, [&] { return call("ffmpeg_status", json::object()); });
  // Without this wait the quick call might be answered before the slow one had started, and the
  // test would prove nothing.
  entered.get_future().wait();
  // The slow call is still inside its tool; a quick one is answered meanwhile.
  EXPECT_EQ(call("list_projects", json::object()).body, R"({"data":[],"ok":true})");
  // Must come before slow.get(), which would otherwise wait forever. For the same reason the check
  // above is an EXPECT: leaving early would destroy `slow`, and the future of std::async blocks
  // until its task ends.
  release.set_value();
  EXPECT_EQ(slow.get().body, R"({"data":"done","ok":true})");
  ToolRegistry::instance().swap("ffmpeg_status", std::move(previous));
}

// ---- the start and the endpoint file ----

TEST(McpHostStartTest, WritesTheEndpointFileAndServesWithItsToken) {
  // Goes through open_mcp_host, which makes its own token, instead of the fixture's bind with a
  // fixed one. The client learns the token from the file, as a real one would.
  StateFixture f;
  auto handle = std::make_shared<HeadlessHandle>(f.data_dir());
  auto first = open_mcp_host(handle, f.state);
  ASSERT_TRUE(first) << first.error();
  const fs::path file = f.data_dir() / kEndpointFileName;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file, since it holds the token in plain text.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  const std::string text1 = read_file(file);
  const json doc1 = json::parse(text1);
  const std::string token1 = doc1["token"];
  EXPECT_EQ(token1.size(), 43u);
  EXPECT_EQ(text1, endpoint_file_text(token1, (*first)->url()));
  EXPECT_EQ((*first)->url(), "http://127.0.0.1:" + std::to_string((*first)->port()) + "/mcp-rpc");
  ASSERT_TRUE(mcp_endpoint().has_value());
  EXPECT_EQ(mcp_app_handle_slot() != nullptr, true);

  (*first)->serve_in_background();
  httplib::Client cli("127.0.0.1", (*first)->port());
  auto res = cli.Post("/mcp-rpc", {{"Authorization", "Bearer " + token1}}, R"({"tool":"list_projects"})",
                      "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"data":[],"ok":true})");

  // A new start gives a new token and port; the file holds the latest pair.
  auto second = open_mcp_host(handle, f.state);
  ASSERT_TRUE(second) << second.error();
  const json doc2 = json::parse(read_file(file));
  EXPECT_NE(doc2["token"], token1);
  EXPECT_NE((*second)->port(), (*first)->port());
  EXPECT_EQ(doc2["url"], (*second)->url());
  (*first)->stop();
  // No temporary file is left beside it.
  int entries = 0;
  // starts_with gives a bool, so each match adds one to the count.
  for (const auto& e : fs::directory_iterator(f.data_dir()))
    entries += e.path().filename().string().starts_with(".mcp");
  EXPECT_EQ(entries, 0);
}

// Ways the endpoint file cannot be written that hold whatever the rights of the user running the tests
// (folder modes do not stop the superuser).
struct BlockedFolder {
  // Also becomes the suffix of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  // Makes `dir` unusable for the endpoint file.
  void (*block)(const fs::path& dir);
};

class McpHostBlockedFolderTest : public ::testing::TestWithParam<BlockedFolder> {};

// Expects a failed start to clean up after itself while mcp_endpoint() still holds a value. `dir`
// does not exist until block() puts something in its place, and it lies apart from the fixture's
// own data folder.
TEST_P(McpHostBlockedFolderTest, StartFailsAfterTheEndpointIsKnownAndLeavesNoFile) {
  testing::TempDir tmp;
  StateFixture f;
  const fs::path dir = tmp.path() / "data";
  GetParam().block(dir);
  auto handle = std::make_shared<HeadlessHandle>(dir);
  auto host = open_mcp_host(handle, f.state);
  EXPECT_FALSE(host);
  EXPECT_TRUE(mcp_endpoint().has_value());
  // True for both cases: below a plain file nothing can exist, and in the other case the name
  // belongs to a folder.
  EXPECT_FALSE(fs::is_regular_file(dir / kEndpointFileName));
  // In the first case `dir` is a plain file, and directory_iterator would throw on it.
  if (fs::is_directory(dir)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".mcp")) << "temporary file left: " << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, McpHostBlockedFolderTest,
    ::testing::Values(
        // A file where the data folder should be: the folder can be neither made nor written.
        BlockedFolder{"file_in_place_of_the_folder",
                      [](const fs::path& dir) { std::ofstream(dir) << "not a folder"; }},
        // A folder that is not empty under the endpoint file's name: nothing can be renamed onto it.
        BlockedFolder{
            "folder_under_the_file_name",
            [](const fs::path& dir) { fs::create_directories(dir / kEndpointFileName / "inside"); }}),
    [](const ::testing::TestParamInfo<BlockedFolder>& info) { return std::string(info.param.name); });

// Pins the exact bytes: sorted keys, an indent of two, no newline at the end.
TEST(EndpointFileTest, ExactTextModeAndReplacement) {
  testing::TempDir tmp;
  EXPECT_EQ(endpoint_file_text("abc", "http://127.0.0.1:5/mcp-rpc"),
            "{\n  \"token\": \"abc\",\n  \"url\": \"http://127.0.0.1:5/mcp-rpc\"\n}");
  const fs::path file = tmp.path() / kEndpointFileName;
  // The old content is longer than the new one, so a write over it without truncating would leave
  // a tail behind. The mode is then opened to 0777 to show that replacing the file also narrows
  // its rights to 0600. The temporary stream closes at the end of the statement, so the text is on
  // disk before that.
  std::ofstream(file) << "old and long content that must go";
  fs::permissions(file, fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(write_endpoint_file(tmp.path(), "t", "u"));
  EXPECT_EQ(read_file(file), "{\n  \"token\": \"t\",\n  \"url\": \"u\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// ---- helpers ----

TEST(EndpointHelpersTest, PresentedToken) {
  using O = std::optional<std::string>;
  struct Case {
    O header;
    O token;
  };
  // Only the exact prefix "Bearer " is taken off. "bearer abc" comes back whole and so matches no
  // token, which gives the 401 seen in StatusesOfRefusedRequests. A tab is allowed inside a token,
  // while a control character or a non-ASCII byte makes the whole header count as absent. "Bearer
  // " alone yields an empty token, which is not the same as none.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"Bearer abc", "abc"},
      {"abc", "abc"},
      {"bearer abc", "bearer abc"},
      {"Bearer  abc", " abc"},
      {"Bearer a\tb", "a\tb"},
      {"Bearer ab\x01", std::nullopt},
      {"Bearer \xe4\xb8\xad", std::nullopt},
      {"Bearer ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(presented_token(c.header), c.token) << c.header.value_or("<none>");
}

TEST(EndpointHelpersTest, LoopbackHostsAndJsonContentTypes) {
  for (const char* h : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LOCALHOST:1", "[::1]", "[::1]:9"}) {
    EXPECT_TRUE(is_loopback_host(h)) << h;
  }
  // The name must match in full, so a loopback address used as the beginning of a longer name
  // fails. A colon must be followed by digits alone, and a bracketed address must be closed.
  for (const char* h : {"", "evil.example", "127.0.0.1.evil.example", "localhost.", "127.0.0.1:", "[::1",
                        "localhost:80x", "10.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(h)) << h;
  }
  // Case and parameters do not matter, and an application type with the +json suffix counts as
  // JSON.
  for (const char* t : {"application/json", "Application/JSON", "application/json; charset=utf-8",
                        "application/problem+json"}) {
    EXPECT_TRUE(is_json_content_type(t)) << t;
  }
  for (const char* t :
       {"", "text/plain", "text/json", "application/jsonx", "application/x-www-form-urlencoded"}) {
    EXPECT_FALSE(is_json_content_type(t)) << t;
  }
}

TEST(EndpointHelpersTest, ArgsSummaryCutsAfter300Characters) {
  EXPECT_EQ(args_summary(json(nullptr)), "null");
  EXPECT_EQ(args_summary(json{{"b", 1}, {"a", "中"}}), R"({"a":"中","b":1})");
  // Builds a JSON text that prints as exactly n characters: for n = 300, 298 units and two quotes.
  auto text_of = [](std::size_t n, const std::string& unit) {
    std::string inner;
    for (std::size_t i = 0; i < n - 2; ++i) inner += unit;
    return json(inner);  // the quotes make up the other two characters
  };
  EXPECT_EQ(utf8::count(args_summary(text_of(300, "x"))), 300u);
  // The limit counts characters and not bytes: this text takes 298 * 3 + 2 = 896 bytes and is
  // still left whole.
  EXPECT_EQ(args_summary(text_of(300, "中")), text_of(300, "中").dump());
  // 301 characters are an opening quote, 299 units and a closing quote. The cut keeps the first
  // 300, dropping the closing quote, and the ellipsis brings the count back to 301.
  const std::string cut = args_summary(text_of(301, "中"));
  EXPECT_EQ(utf8::count(cut), 301u);
  EXPECT_TRUE(cut.ends_with("中…"));
}

// The summary writes only the head of large arguments; it must read exactly as the whole text cut after 300
// characters, wherever the cut falls (inside a long text, a key, an escape, a four-byte character, a list).
TEST(EndpointHelpersTest, ArgsSummaryOfLargeArgumentsIsTheHeadOfTheWholeText) {
  // The slow but plain reference: print everything, then cut. Ill-formed bytes must be replaced
  // here, since dump() would throw on them by default.
  auto whole_then_cut = [](const json& args) {
    const std::string text = args.dump(-1, ' ', false, json::error_handler_t::replace);
    if (utf8::count(text) <= 300) return text;
    return std::string(utf8::truncate(text, 300)) + "…";
  };
  auto repeat = [](std::size_t n, const std::string& unit) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  // The cases with x, xy and xyz shift the four-byte characters by one byte each. The one with
  // \x01 prints every character as a six-character escape: 12 characters come before the text, so
  // the cut falls right after the 48th escape. Keys are printed sorted, so "content" comes before
  // "id" whatever the order written here.
  std::vector<json> cases = {
      json{{"id", 7}, {"content", repeat(300000, "雪")}},
      json{{"content", repeat(100000, "\"n\\")}, {"id", 1}},
      json{{"content", repeat(5000, "😀a")}},
      json{{"content", "x" + repeat(5000, "😀")}},
      json{{"content", "xy" + repeat(5000, "😀")}},
      json{{"content", "xyz" + repeat(5000, "😀")}},
      json{{"content", repeat(2000, "\x01")}},
      json{{"content", repeat(700, "ab\xff\xe4\xb8")}},
      json{{repeat(400, "键"), 1}, {"a", 2}},
      json{{"n", 1.5}, {"b", true}, {"z", nullptr}, {"list", json::array()}},
  };
  json drafts = json::array();
  for (int i = 0; i < 1000; ++i)
    drafts.push_back({{"scene", "场景" + std::to_string(i)}, {"characters", {"林"}}});
  cases.push_back(json{{"chapterId", 3}, {"drafts", drafts}, {"projectId", 2}});
  json nested = "底";
  // Wraps the value 200 times, so the text opens with 200 brackets. The cut falls after the
  // innermost value, while the lists are closing again: 203 characters up to there, 30 for the
  // numbers 0 to 9, 64 for 10 to 25, and the last three are ",26".
  for (int i = 0; i < 200; ++i) nested = json::array({nested, i});
  cases.push_back(nested);
  // Moves the cut one character at a time. In the array the second text starts after 295 + pad
  // characters, so pad 0 keeps five euro signs, pad 5 cuts right before the first one, and pad 7
  // ends on the closing quote of the first text.
  for (std::size_t pad = 0; pad < 8; ++pad) {
    cases.push_back(json{{"a", repeat(pad, "x")}, {"b", repeat(400, "中")}});
    cases.push_back(json::array({repeat(290 + pad, "x"), repeat(50, "€")}));
  }
  for (const auto& c : cases) {
    EXPECT_EQ(args_summary(c), whole_then_cut(c)) << c.dump().substr(0, 80);
  }
}

}  // namespace
}  // namespace tz::mcp
