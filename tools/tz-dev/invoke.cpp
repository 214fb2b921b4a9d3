// tz-dev invoke / script / commands: one or several calls through the real dispatcher, headless.
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/command_context.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"
#include "shared/worker_pool.hpp"
#include "warn_log.hpp"

namespace {

using Json = nlohmann::ordered_json;
std::mutex out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Harness {
  std::shared_ptr<tz::HeadlessHandle> handle;
  tz::Dispatcher dispatcher;

  static std::optional<Harness*> create() {
    print_warnings_on_stderr();
    auto state = tz::setup_app_state();
    if (!state) {
      std::fprintf(stderr, "%s\n", state.error().display().c_str());
      return std::nullopt;
    }
    auto* h = new Harness();
    h->handle = std::make_shared<tz::HeadlessHandle>(
        (*state)->data_dir, [](const std::string& event, const std::string& payload) {
          print_line("{\"event\":" + Json(event).dump() + ",\"payload\":" + payload + "}");
        });
    h->dispatcher.set_state(*state);
    return h;
  }

  // Sends one call and waits for its answer; prints the reply line and returns whether it succeeded.
  bool call(const std::string& name, const std::string& payload) {
    std::promise<std::pair<bool, std::string>> done;
    auto answered = done.get_future();
    tz::CommandCall c{name, payload, false,
                      [&done](bool ok, std::string json) {
                        done.set_value({ok, std::move(json)});
                      },
                      handle};
    if (!dispatcher.dispatch_command(std::move(c))) {
      print_line("{\"ok\":false,\"error\":" + Json(tz::Dispatcher::not_found_text(name)).dump() + "}");
      return false;
    }
    auto [ok, json] = answered.get();
    print_line(ok ? "{\"ok\":true,\"data\":" + json + "}" : "{\"ok\":false,\"error\":" + json + "}");
    return ok;
  }
};

}  // namespace

int cmd_invoke(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tz-dev invoke NAME [JSON]\n");
    return 2;
  }
  auto h = Harness::create();
  if (!h) return 1;
  bool ok = (*h)->call(argv[1], argc > 2 ? argv[2] : "{}");
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);  // background work dies with the process, as in the program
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
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    std::string payload = space == std::string::npos ? "{}" : line.substr(space + 1);
    (*h)->call(name, payload);
  }
  // Jobs started by the script (whole-book generation, summaries) run to their end before we leave.
  tz::WorkerPool::shared().wait_idle();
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

// The whole table as JSON, in comparison order: what tests of the interface's command client compare against.
void print_commands_json(const std::vector<tz::cmd::CommandSpec>& table) {
  Json out = Json::array();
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
    out.push_back({{"number", c.number},
                   {"name", c.name},
                   {"gets", std::move(gets)},
                   {"args", std::move(args)},
                   {"mode", tz::cmd::mode_name(c.mode)},
                   {"result", c.result}});
  }
  print_line(out.dump(1));
}

}  // namespace

// tz-dev commands [--json]: one line per command (name, mode, whether a body is plugged in), or the whole
// table with argument keys and kinds as JSON.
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
