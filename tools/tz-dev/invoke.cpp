// tz-dev invoke / script / commands: one or several calls through the real dispatcher, headless.
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "services/media/video_tasks.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "shared/json_out.hpp"
#include "shared/user_file.hpp"
#include "shared/worker_pool.hpp"
#include "warn_log.hpp"

namespace tz {
// records.cpp
nlohmann::ordered_json listed_records();
nlohmann::ordered_json listed_events();
}  // namespace tz

namespace {

using Json = nlohmann::ordered_json;
// Recursive: a reply written in pieces holds the output from its first piece to its tail.
std::recursive_mutex out_mutex;

// One line out of its pieces in one gathered write: a long reply goes out from the buffer the command wrote
// it into, between its envelope's head and tail, instead of being copied into a line first.
void print_pieces(std::initializer_list<std::string_view> pieces) {
  std::lock_guard lock(out_mutex);
  std::fflush(stdout);
  (void)tz::user_file::write_all(STDOUT_FILENO, pieces);
}

// A reply the command writes in pieces (a whole book's chapter list) goes out as it is written, after the
// envelope's head, a piece of some 64 KiB at a time, so the process never holds the reply whole. The output
// is held from the head to the tail: no other line lands inside the reply.
class OutputSink final : public tz::json::TextSink {
 public:
  explicit OutputSink(std::string head) : head_(std::move(head)) {}

  void begin(std::size_t) override {
    lock_ = std::unique_lock(out_mutex);
    std::fflush(stdout);
    (void)tz::user_file::write_all(STDOUT_FILENO, {head_});
    room_.reserve(kPieceBytes + kPieceBytes / 4);
  }
  std::string& room() override { return room_; }
  void item_done() override {
    if (room_.size() < kPieceBytes) return;
    (void)tz::user_file::write_all(STDOUT_FILENO, {room_});
    room_.clear();
  }

  bool begun() const { return lock_.owns_lock(); }
  // After the last piece: the rest and `tail`, and the output is free again.
  void end(std::string_view tail) {
    (void)tz::user_file::write_all(STDOUT_FILENO, {room_, tail});
    room_.clear();
    lock_.unlock();
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
  std::string head_;
  std::string room_;
  std::unique_lock<std::recursive_mutex> lock_;
};

void print_line(const std::string& line) {
  print_pieces({line, "\n"});
}

struct Harness {
  std::shared_ptr<tz::HeadlessHandle> handle;
  std::shared_ptr<tz::AppState> state;
  tz::Dispatcher dispatcher;
  // Scripts name the call on each reply line, since replies of tasks come in the order they finish.
  bool name_replies = false;

  static std::optional<Harness*> create() {
    print_warnings_on_stderr();
    auto state = tz::setup_app_state();
    if (!state) {
      std::fprintf(stderr, "%s\n", state.error().display().c_str());
      return std::nullopt;
    }
    auto* h = new Harness();
    h->handle = std::make_shared<tz::HeadlessHandle>(
        (*state)->data_dir, [h](const std::string& event, const std::string& payload) {
          print_line("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload + "}");
          h->saw_event(event, payload);
        });
    h->dispatcher.set_state(*state);
    h->state = *state;
    return h;
  }

  // Sends one call without waiting for its answer, as the page does; the reply line is printed when it comes
  // (at once for a synchronous command, from a worker for a task). `answered` is told whether it succeeded.
  void send(const std::string& name, const std::string& payload, std::function<void(bool)> answered = {}) {
    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
    }
    const std::string call_key = name_replies ? "{\"call\":" + Json(name).dump() + "," : "{";
    auto sink = std::make_shared<OutputSink>(call_key + "\"ok\":true,\"data\":");
    tz::CommandCall c{
        name, payload, false,
        [this, call_key, answered, sink](bool ok, std::string json) {
          const bool streamed = sink->begun();
          // A reply broken off after its first piece ends its line; the failure follows on a line of its own.
          if (streamed) sink->end(ok ? "}\n" : "\n");
          if (!ok || !streamed) {
            print_pieces({call_key, ok ? "\"ok\":true,\"data\":" : "\"ok\":false,\"error\":", json, "}\n"});
          }
          if (answered) answered(ok);
          finish_one();
        },
        handle};
    tz::CallOptions options;
    options.reply_sink = sink;
    if (!dispatcher.dispatch_command(std::move(c), std::move(options))) {
      print_line(call_key + "\"ok\":false,\"error\":" + Json(tz::Dispatcher::not_found_text(name)).dump() +
                 "}");
      if (answered) answered(false);
      finish_one();
    }
  }

  // Sends one call and waits for its answer; returns whether it succeeded.
  bool call(const std::string& name, const std::string& payload) {
    std::promise<bool> done;
    auto result = done.get_future();
    send(name, payload, [&done](bool ok) { done.set_value(ok); });
    return result.get();
  }

  // Waits until an event named `event` whose payload holds `text` has been emitted since the harness began
  // (the one the script waits for may already have come). False when none comes within `limit`.
  bool wait_event(const std::string& event, const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(events_mutex_);
    return event_seen_.wait_for(lock, limit, [&] {
      for (const auto& [name, payload] : events_)
        if (name == event && payload.find(text) != std::string::npos) return true;
      return false;
    });
  }

  void saw_event(const std::string& event, const std::string& payload) {
    std::lock_guard lock(events_mutex_);
    events_.emplace_back(event, payload);
    event_seen_.notify_all();
  }

  // Waits until every call sent so far has been answered and every piece of background work they started
  // (task bodies, whole-book and summary jobs) has ended.
  void wait_all() {
    for (;;) {
      {
        std::unique_lock lock(pending_mutex_);
        pending_done_.wait(lock, [&] { return pending_ == 0; });
      }
      tz::WorkerPool::shared().wait_idle();
      std::lock_guard lock(pending_mutex_);
      if (pending_ == 0) return;
    }
  }

 private:
  void finish_one() {
    std::lock_guard lock(pending_mutex_);
    if (--pending_ == 0) pending_done_.notify_all();
  }

  std::mutex pending_mutex_;
  std::condition_variable pending_done_;
  std::size_t pending_ = 0;
  std::mutex events_mutex_;
  std::condition_variable event_seen_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A script line: a command call "NAME [JSON]", or one of the words "sleep MS", "wait" and
// "until EVENT [TEXT]" (go on once an event of that name, whose payload holds TEXT, has been emitted).
enum class LineKind { Call, Sleep, Wait, Until, Bad };

struct ScriptLine {
  LineKind kind = LineKind::Call;
  std::string name;
  std::string payload;
  std::string text;
  long long ms = 0;
};

ScriptLine parse_line(const std::string& line) {
  ScriptLine out;
  auto space = line.find(' ');
  out.name = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (out.name == "wait") {
    out.kind = rest.find_first_not_of(" \t\r") == std::string::npos ? LineKind::Wait : LineKind::Bad;
  } else if (out.name == "until") {
    auto gap = rest.find(' ');
    out.payload = gap == std::string::npos ? rest : rest.substr(0, gap);  // the event's name
    out.text = gap == std::string::npos ? "" : rest.substr(gap + 1);
    out.kind = out.payload.empty() ? LineKind::Bad : LineKind::Until;
  } else if (out.name == "sleep") {
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
      rest.pop_back();
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.ms);
    out.kind = (ec == std::errc() && p == rest.data() + rest.size() && !rest.empty() && out.ms >= 0)
                   ? LineKind::Sleep
                   : LineKind::Bad;
  } else {
    out.payload = rest.empty() ? "{}" : rest;
  }
  return out;
}

}  // namespace

int cmd_invoke(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev invoke NAME [JSON]\n");
    return 2;
  }
  auto h = Harness::create();
  if (!h) return 1;
  bool ok = (*h)->call(argv[1], argc > 2 ? argv[2] : "{}");
  // A clip's poll job outlives the call that started it; its events are part of what the call did.
  tz::wait_for_video_poll_jobs();
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);  // background work dies with the process, as in the program
}

// tz-dev resume: the start-up resume of unfinished media tasks, in the foreground, printing its events.
int cmd_resume(int argc, char**) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: tz-dev resume\n");
    return 2;
  }
  auto h = Harness::create();
  if (!h) return 1;
  tz::resume_media_tasks((*h)->state, (*h)->handle);
  std::fflush(stdout);
  std::_Exit(0);
}

int cmd_script(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev script FILE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "tz-dev: cannot read %s\n", argv[1]);
    return 2;
  }
  auto h = Harness::create();
  if (!h) return 1;
  (*h)->name_replies = true;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto parsed = parse_line(line);
    switch (parsed.kind) {
      case LineKind::Call:
        (*h)->send(parsed.name, parsed.payload);
        break;
      case LineKind::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(parsed.ms));
        break;
      case LineKind::Wait:
        (*h)->wait_all();
        break;
      case LineKind::Until:
        if (!(*h)->wait_event(parsed.payload, parsed.text, std::chrono::seconds(60))) {
          std::fprintf(stderr, "tz-dev: %s line %d: no event \"%s\" came within 60 s\n", argv[1], number,
                       line.c_str());
          std::fflush(stdout);
          std::_Exit(3);
        }
        break;
      case LineKind::Bad:
        (*h)->wait_all();
        std::fprintf(
            stderr,
            "tz-dev: %s line %d: expected \"sleep MS\", \"wait\" or \"until EVENT [TEXT]\", not \"%s\"\n",
            argv[1], number, line.c_str());
        std::fflush(stdout);
        std::_Exit(2);
    }
  }
  // Calls still unanswered and jobs the script started run to their end before we leave.
  (*h)->wait_all();
  std::fflush(stdout);
  std::_Exit(0);
}

namespace {

// The kind of an argument as the interface's wrappers declare it: the base kind, optionality apart.
const char* arg_kind_name(tz::cmd::ArgKind kind) {
  using A = tz::cmd::ArgKind;
  switch (kind) {
    case A::Int:
    case A::OptInt:
      return "int";
    case A::U32:
    case A::OptU32:
      return "u32";
    case A::Num:
    case A::OptNum:
      return "num";
    case A::Bool:
    case A::OptBool:
      return "bool";
    // A path is a text to the interface; only the back end checks it further.
    case A::Text:
    case A::OptText:
    case A::Path:
    case A::OptPath:
      return "text";
    case A::Texts:
    case A::OptTexts:
    case A::Paths:
    case A::OptPaths:
      return "texts";
    case A::Ints:
    case A::OptInts:
      return "ints";
    case A::Enum:
      return "enum";
    case A::Record:
    case A::OptRecord:
      return "record";
    case A::RecordList:
      return "records";
  }
  return "";
}

// The whole table as JSON, in comparison order, the record types with their fields and the events with their
// payload types: what tests of the interface's command client, typed records and event table compare against.
void print_commands_json(const std::vector<tz::cmd::CommandSpec>& table) {
  Json commands = Json::array();
  for (const auto& c : table) {
    Json gets = Json::array();
    if (c.gets & tz::cmd::kHandle) gets.push_back("handle");
    if (c.gets & tz::cmd::kState) gets.push_back("state");
    Json args = Json::array();
    for (const auto& a : c.args) {
      Json arg = {
          {"key", a.key}, {"kind", arg_kind_name(a.kind)}, {"optional", tz::cmd::is_optional(a.kind)}};
      if (a.record) arg["type"] = a.record;
      args.push_back(std::move(arg));
    }
    commands.push_back({{"number", c.number},
                        {"name", c.name},
                        {"gets", std::move(gets)},
                        {"args", std::move(args)},
                        {"mode", tz::cmd::mode_name(c.mode)},
                        {"result", c.result}});
  }
  Json out = {
      {"commands", std::move(commands)}, {"records", tz::listed_records()}, {"events", tz::listed_events()}};
  print_line(out.dump(1));
}

}  // namespace

// tz-dev commands [--json]: one line per command (name, mode, whether a body is plugged in), or as JSON
// {"commands": the whole table with argument keys and kinds, "records": {"read": {type: [{name, kind,
// need}]}, "written": {type: [{name, kind}]}}, "events": [{name, payload: [type]}]}.
int cmd_commands(int argc, char** argv) {
  const auto& table = tz::cmd::command_table();
  if (argc > 1) {
    if (argc == 2 && std::string_view(argv[1]) == "--json") {
      print_commands_json(table);
      return 0;
    }
    std::fprintf(stderr, "usage: tz-dev commands [--json]\n");
    return 2;
  }
  tz::cmd::plug_all_commands();
  auto& registry = tz::cmd::CommandRegistry::instance();
  int unplugged = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    bool plugged = registry.plugged(static_cast<int>(i));
    if (!plugged) ++unplugged;
    std::printf("%-32s %-5s%s\n", table[i].name, tz::cmd::mode_name(table[i].mode),
                plugged ? "" : "  (unplugged)");
  }
  std::fprintf(stderr, "%zu commands, %d not yet plugged\n", table.size(), unplugged);
  return 0;
}
