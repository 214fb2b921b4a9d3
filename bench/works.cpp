// Works and chapters at the sizes a prolific writer reaches: the work list over 200 works of 500 chapters,
// the chapter list of one long work, and a chapter save in it. Measured through the command interface, JSON
// text included, since that is what the interface thread pays for. The works' totals each beside a
// yardstick of the same run: the work list beside SQLite alone summing the word counts over the totals index,
// and the MCP tool get_project of a work of 10,000 chapters over the loopback endpoint beside the same tool
// on a work without chapters (the round trip every tool pays).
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
#include "services/app_state.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/utf8.hpp"

namespace {

constexpr const char* kToken = "bench-run-token";

std::string chapter_text(std::size_t chars) {
  std::string s = "\u3000\u3000";
  while (tz::utf8::count(s) < chars) s += "雪夜里，他推开门，风卷着雪扑进屋来。灯火摇了摇，又稳住了。\n";
  return std::string(tz::utf8::truncate(s, chars));
}

// One data folder per process, filled once; removed at exit.
class Library {
 public:
  static Library& get() {
    static Library lib;
    return lib;
  }

  std::string call(const std::string& name, const std::string& payload) {
    return app_.call(name, payload).second;
  }

  std::int64_t long_work(int chapters) {
    if (chapters == 1000) return work_1000_;
    return work_2000_;
  }
  std::int64_t some_chapter() const { return some_chapter_; }
  std::int64_t work_10000() const { return work_10000_; }
  std::int64_t empty_work() const { return empty_work_; }
  tz::AppState& state() { return app_.state(); }

  // Every live work's word count summed over the totals index by SQLite alone, on a connection of its own.
  std::int64_t indexed_sum() {
    sqlite3_reset(sum_);
    std::int64_t all = 0;
    while (sqlite3_step(sum_) == SQLITE_ROW) all += sqlite3_column_int64(sum_, 1);
    return all;
  }

  // A tool's reply body over the loopback endpoint.
  std::string tool(const std::string& name, const nlohmann::json& args) {
    auto res = client_->Post("/mcp-rpc", {{"Authorization", std::string("Bearer ") + kToken}},
                             nlohmann::json{{"tool", name}, {"args", args}, {"source", "bench"}}.dump(),
                             "application/json");
    if (!res || res->status != 200) throw std::runtime_error(name + " failed");
    return res->body;
  }

  ~Library() {
    if (server_) server_->stop();
    sqlite3_finalize(sum_);
    sqlite3_close(raw_);
  }

 private:
  Library() {
    const std::string text = chapter_text(3000);
    for (int w = 0; w < 200; ++w) fill(add_work("作品" + std::to_string(w)), 500, text);
    work_1000_ = add_work("千章");
    fill(work_1000_, 1000, text);
    work_2000_ = add_work("两千章");
    fill(work_2000_, 2000, text);
    some_chapter_ = app_.state()
                        .db
                        .with([&](tz::db::Connection& c) {
                          return c.query_i64("SELECT MAX(id) FROM chapter WHERE project_id = ?1", work_2000_);
                        })
                        ->value_or(0);
    work_10000_ = add_work("万章");
    fill(work_10000_, 10000, text);
    empty_work_ = add_work("空");

    if (sqlite3_open_v2(app_.state().db.path().c_str(), &raw_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(raw_,
                           "SELECT id, (SELECT COALESCE(SUM(word_count), 0) FROM chapter INDEXED BY "
                           "idx_chapter_totals WHERE project_id = project.id AND deleted_at IS NULL) FROM "
                           "project WHERE deleted_at IS NULL",
                           -1, &sum_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("baseline: ") + sqlite3_errmsg(raw_));
    auto server = tz::mcp::McpServer::bind(app_.shared_state(), kToken);
    if (!server) throw std::runtime_error(server.error().display());
    server_ = std::move(*server);
    server_->serve_in_background();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_keep_alive(true);
    client_->set_tcp_nodelay(true);
  }
  std::int64_t add_work(const std::string& title) {
    tz::ProjectInput in;
    in.title = title;
    return *tz::add_project(app_.state().db, in);
  }

  // Bulk rows in one transaction; the stores insert one at a time, which would only slow the set-up.
  void fill(std::int64_t project, int chapters, const std::string& text) {
    const auto words = static_cast<std::int64_t>(tz::count_words(text));
    auto r = app_.state().db.with([&](tz::db::Connection& c) -> tz::Status {
      return c.transaction([&]() -> tz::Status {
        for (int i = 0; i < chapters; ++i) {
          auto ins = c.run(
              "INSERT INTO chapter (project_id, volume, title, content, word_count, order_index, outline) "
              "VALUES "
              "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
              project, "第一卷", "第" + std::to_string(i + 1) + "章", text, words,
              static_cast<std::int64_t>(i), "本章大纲");
          if (!ins) return ins;
        }
        return {};
      });
    });
    if (!r) throw std::runtime_error(r.error().display());
  }

  tz::bench::BenchApp app_;
  std::int64_t work_1000_ = 0;
  std::int64_t work_2000_ = 0;
  std::int64_t some_chapter_ = 0;
  std::int64_t work_10000_ = 0;
  std::int64_t empty_work_ = 0;
  sqlite3* raw_ = nullptr;
  sqlite3_stmt* sum_ = nullptr;
  std::unique_ptr<tz::mcp::McpServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

void BM_ListProjects_200x500(benchmark::State& state) {
  auto& lib = Library::get();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = lib.call("list_projects", "{}");
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListProjects_200x500)->Unit(benchmark::kMillisecond);

// The yardstick of the work list: SQLite summing the same word counts of every live work over the index,
// nothing else.
void BM_IndexedSum_200x500(benchmark::State& state) {
  auto& lib = Library::get();
  for (auto _ : state) benchmark::DoNotOptimize(lib.indexed_sum());
}
BENCHMARK(BM_IndexedSum_200x500)->Unit(benchmark::kMillisecond);

void BM_McpGetProject_10000(benchmark::State& state) {
  auto& lib = Library::get();
  const nlohmann::json args{{"id", lib.work_10000()}};
  for (auto _ : state) benchmark::DoNotOptimize(lib.tool("get_project", args));
}
BENCHMARK(BM_McpGetProject_10000)->Unit(benchmark::kMillisecond);

// The yardstick of get_project: the same tool on a work without chapters.
void BM_McpGetProject_Empty(benchmark::State& state) {
  auto& lib = Library::get();
  const nlohmann::json args{{"id", lib.empty_work()}};
  for (auto _ : state) benchmark::DoNotOptimize(lib.tool("get_project", args));
}
BENCHMARK(BM_McpGetProject_Empty)->Unit(benchmark::kMillisecond);

// The floor every command pays (dispatch, argument reading, the reply's JSON text), for the listing below to
// be read against: what a listing costs is its time beyond this one.
void BM_TrivialCall(benchmark::State& state) {
  auto& lib = Library::get();
  for (auto _ : state) {
    std::string json = lib.call("greet", "{\"name\":\"x\"}");
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_TrivialCall)->Unit(benchmark::kMicrosecond);

void BM_ListChapters(benchmark::State& state) {
  auto& lib = Library::get();
  const std::string payload =
      "{\"projectId\":" + std::to_string(lib.long_work(static_cast<int>(state.range(0)))) + "}";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string json = lib.call("list_chapters", payload);
    bytes = json.size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ListChapters)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Where a listing's time goes: reading the rows, and writing their JSON text.
void BM_LoadChapters(benchmark::State& state) {
  auto& lib = Library::get();
  const auto work = lib.long_work(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto chapters = tz::load_chapters(lib.state().db, work);
    benchmark::DoNotOptimize(chapters);
  }
}
BENCHMARK(BM_LoadChapters)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_ChaptersJsonText(benchmark::State& state) {
  auto& lib = Library::get();
  const auto work = lib.long_work(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto text = tz::chapters_json_text(lib.state().db, work);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ChaptersJsonText)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SaveChapterContent(benchmark::State& state) {
  auto& lib = Library::get();
  nlohmann::ordered_json args;
  args["id"] = lib.some_chapter();
  args["content"] = chapter_text(3000);
  const std::string payload = args.dump();
  for (auto _ : state) {
    std::string json = lib.call("save_chapter_content", payload);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_SaveChapterContent)->Unit(benchmark::kMicrosecond);

}  // namespace
