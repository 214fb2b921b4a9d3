// One long chapter's text written and read, at 300,000 and at 3,000,000 characters (the longest chapters
// writers paste in): save_chapter_content and the page's save (update_chapter naming the text and its base)
// through the command interface, get_chapter through the command interface and the MCP tool get_chapter over
// the loopback endpoint, each beside SQLite's own UPDATE and SELECT of the same row on a connection of its
// own, the yardstick of the same run. Ten times the text should cost about ten times the time, as it does
// SQLite.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sqlite3.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "bench_app.hpp"
#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/json_out.hpp"
#include "shared/utf8.hpp"

namespace {

constexpr const char* kToken = "bench-run-token";

std::string chapter_text(std::size_t chars) {
  const std::string line = "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  const std::size_t per_line = tz::utf8::count(line);
  std::string s;
  s.reserve(chars / per_line * line.size() + line.size());
  for (std::size_t n = 0; n < chars; n += per_line) s += line;
  return std::string(tz::utf8::truncate(s, chars));
}

class Chapters {
 public:
  static Chapters& get() {
    static Chapters c;
    return c;
  }
  std::pair<bool, std::string> call(const std::string& name, const std::string& payload) {
    return app_.call(name, payload);
  }
  // The chapter of `chars` characters and two texts of that length that differ in their last character, so
  // every write changes the row.
  struct Long {
    std::int64_t id = 0;
    std::string texts[2];
  };
  Long& of(std::size_t chars) { return chars == 300000 ? short_ : long_; }

  std::string tool(const std::string& name, const nlohmann::json& args) {
    auto res = client_->Post("/mcp-rpc", {{"Authorization", std::string("Bearer ") + kToken}},
                             nlohmann::json{{"tool", name}, {"args", args}, {"source", "bench"}}.dump(),
                             "application/json");
    if (!res || res->status != 200) throw std::runtime_error(name + " failed");
    return res->body;
  }

  // SQLite alone, on a connection of its own: the row's text written, and read into a string.
  void raw_update(std::int64_t id, const std::string& text) {
    sqlite3_reset(update_);
    sqlite3_bind_text(update_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update_, 2, id);
    if (sqlite3_step(update_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(raw_));
  }
  std::string raw_select(std::int64_t id) {
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, id);
    if (sqlite3_step(select_) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(raw_));
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select_, 0)),
                       static_cast<std::size_t>(sqlite3_column_bytes(select_, 0)));
  }

  ~Chapters() {
    if (server_) server_->stop();
    sqlite3_finalize(update_);
    sqlite3_finalize(select_);
    sqlite3_close(raw_);
  }

 private:
  Chapters() {
    tz::ProjectInput p;
    p.title = "长章";
    const auto work = tz::add_project(app_.state().db, p).value();
    fill(work, short_, 300000);
    fill(work, long_, 3000000);
    if (sqlite3_open_v2(app_.state().db.path().c_str(), &raw_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(raw_, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw_, "UPDATE chapter SET content = ?1 WHERE id = ?2", -1, &update_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(raw_, "SELECT content FROM chapter WHERE id = ?1", -1, &select_, nullptr) !=
            SQLITE_OK)
      throw std::runtime_error(std::string("baseline: ") + sqlite3_errmsg(raw_));
    auto server = tz::mcp::McpServer::bind(app_.shared_state(), kToken);
    if (!server) throw std::runtime_error(server.error().display());
    server_ = std::move(*server);
    server_->serve_in_background();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
    client_->set_read_timeout(60, 0);
  }
  void fill(std::int64_t work, Long& l, std::size_t chars) {
    const std::string base = chapter_text(chars - 1);
    l.texts[0] = base + "甲";
    l.texts[1] = base + "乙";
    tz::ChapterInput in;
    in.project_id = work;
    in.title = "第一章";
    in.content = l.texts[0];
    l.id = tz::add_chapter(app_.state().db, in).value();
  }

  tz::bench::BenchApp app_{"tz-bench-chapter-text"};
  Long short_, long_;
  sqlite3* raw_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::unique_ptr<tz::mcp::McpServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

std::string json_string(const std::string& text) {
  std::string out;
  tz::json::Writer w(out);
  w.value(text);
  return out;
}

void BM_SaveChapterContent(benchmark::State& state) {
  auto& c = Chapters::get();
  auto& l = c.of(static_cast<std::size_t>(state.range(0)));
  // The arguments as the page's transport hands them over, made before the clock runs.
  const std::string payloads[2] = {
      "{\"id\":" + std::to_string(l.id) + ",\"content\":" + json_string(l.texts[0]) + "}",
      "{\"id\":" + std::to_string(l.id) + ",\"content\":" + json_string(l.texts[1]) + "}"};
  int turn = 0;
  for (auto _ : state) {
    auto r = c.call("save_chapter_content", payloads[++turn % 2]);
    if (!r.first) state.SkipWithError(r.second.c_str());
  }
}
BENCHMARK(BM_SaveChapterContent)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

// The page's save: only the text, with the digest of the text it was made from (the stored one).
void BM_PageSave(benchmark::State& state) {
  auto& c = Chapters::get();
  auto& l = c.of(static_cast<std::size_t>(state.range(0)));
  const auto stored =
      nlohmann::json::parse(c.call("get_chapter", "{\"id\":" + std::to_string(l.id) + "}").second);
  std::string base = stored["digest"];
  int turn = 0;
  std::string payloads[2];
  for (int i = 0; i < 2; ++i)
    payloads[i] = "{\"id\":" + std::to_string(l.id) +
                  ",\"input\":{\"project_id\":" + std::to_string(stored["project_id"].get<std::int64_t>()) +
                  ",\"title\":\"第一章\",\"content\":" + json_string(l.texts[i]) +
                  "},\"fields\":[\"content\"],\"base\":";
  std::string payload = payloads[0] + "\"" + base + "\"}";
  for (auto _ : state) {
    auto r = c.call("update_chapter", payload);
    if (!r.first) state.SkipWithError(r.second.c_str());
    // The next save's arguments, made off the clock: what the page sends is measured, not its making.
    state.PauseTiming();
    base = nlohmann::json::parse(r.second)["digest"];
    payload = payloads[++turn % 2] + "\"" + base + "\"}";
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PageSave)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

void BM_SqliteUpdate(benchmark::State& state) {
  auto& c = Chapters::get();
  auto& l = c.of(static_cast<std::size_t>(state.range(0)));
  int turn = 0;
  for (auto _ : state) c.raw_update(l.id, l.texts[++turn % 2]);
}
BENCHMARK(BM_SqliteUpdate)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

void BM_GetChapter(benchmark::State& state) {
  auto& c = Chapters::get();
  const std::string payload =
      "{\"id\":" + std::to_string(c.of(static_cast<std::size_t>(state.range(0))).id) + "}";
  for (auto _ : state) benchmark::DoNotOptimize(c.call("get_chapter", payload));
}
BENCHMARK(BM_GetChapter)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

void BM_McpGetChapter(benchmark::State& state) {
  auto& c = Chapters::get();
  const auto id = c.of(static_cast<std::size_t>(state.range(0))).id;
  for (auto _ : state) benchmark::DoNotOptimize(c.tool("get_chapter", {{"id", id}}));
}
BENCHMARK(BM_McpGetChapter)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

void BM_SqliteSelect(benchmark::State& state) {
  auto& c = Chapters::get();
  const auto id = c.of(static_cast<std::size_t>(state.range(0))).id;
  for (auto _ : state) benchmark::DoNotOptimize(c.raw_select(id));
}
BENCHMARK(BM_SqliteSelect)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);

}  // namespace
