#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "commands/command_context.hpp"
#include "services/app_state.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/user_file.hpp"
#include "shared/worker_pool.hpp"

namespace tz {

using cmd::ArgKind;
using cmd::ArgValue;
using cmd::CommandFailure;
using cmd::CommandResult;
using cmd::Json;
namespace conv = tz::json;

namespace {

// Converts one present, non-null payload value to the argument's kind, or describes the mismatch. `own` is
// the same value when the payload is the call's own, to be moved rather than copied: a text argument can
// be a whole chapter.
std::expected<ArgValue, std::string> convert_arg(const Json& v, const cmd::ArgSpec& spec, Json* own) {
  switch (spec.kind) {
    case ArgKind::Int:
    case ArgKind::OptInt: {
      auto r = conv::read_i64(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(*r);
    }
    case ArgKind::U32:
    case ArgKind::OptU32: {
      auto r = conv::read_u32(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(static_cast<std::int64_t>(*r));
    }
    case ArgKind::Num:
    case ArgKind::OptNum: {
      auto r = conv::read_f64(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(*r);
    }
    case ArgKind::Bool:
    case ArgKind::OptBool: {
      auto r = conv::read_bool(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(*r);
    }
    case ArgKind::Text:
    case ArgKind::OptText:
    case ArgKind::Path:
    case ArgKind::OptPath: {
      if (own && own->is_string()) return ArgValue(std::move(own->get_ref<std::string&>()));
      auto r = conv::read_string(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::Texts:
    case ArgKind::OptTexts:
    case ArgKind::Paths:
    case ArgKind::OptPaths: {
      auto r = conv::read_string_list(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::Ints:
    case ArgKind::OptInts: {
      auto r = conv::read_i64_list(v);
      if (!r) return std::unexpected(r.error());
      return ArgValue(std::move(*r));
    }
    case ArgKind::Enum:
      // A unit variant comes as its name or as {"name": null}; the body reads which one with read_variant.
      if (!v.is_string() && !v.is_object())
        return std::unexpected(conv::describe_mismatch(v, "string or map"));
      return own ? ArgValue(std::move(*own)) : ArgValue(v);
    case ArgKind::Record:
    case ArgKind::OptRecord:
      // The record reader runs in the body (before it does anything); here only the outer shape is checked.
      if (!v.is_object() && !v.is_array()) {
        return std::unexpected(conv::describe_mismatch(v, fmt::format("struct {}", spec.record)));
      }
      return own ? ArgValue(std::move(*own)) : ArgValue(v);
    case ArgKind::RecordList:
      if (!v.is_array()) return std::unexpected(conv::describe_mismatch(v, "a sequence"));
      return own ? ArgValue(std::move(*own)) : ArgValue(v);
  }
  return std::unexpected(std::string("unsupported argument kind"));
}

// Reads every argument of the command from the payload; the first failure rejects the call.
std::expected<std::map<std::string, ArgValue>, cmd::ArgRejection> read_args(const cmd::CommandSpec& spec,
                                                                            const CommandCall& call,
                                                                            const CallOptions& options) {
  std::map<std::string, ArgValue> out;
  if (spec.args.empty()) return out;
  Json own;
  const Json* payload = &own;
  const std::string* unreadable = nullptr;
  std::optional<std::string> own_error;
  if (options.parsed_payload) {
    if (*options.parsed_payload) {
      payload = &**options.parsed_payload;
    } else {
      unreadable = &options.parsed_payload->error();
    }
  } else if (!call.bytes_payload) {
    // Repeated keys are kept, so a structured argument's reader can refuse a field given twice.
    auto parsed = json::parse(call.payload.empty() ? std::string_view("{}") : std::string_view(call.payload));
    if (parsed) {
      own = std::move(*parsed);
    } else {
      own_error = std::move(parsed.error());
      unreadable = &*own_error;
    }
  }
  for (const auto& a : spec.args) {
    if (call.bytes_payload) {
      return std::unexpected(cmd::invalid_args(
          a.key, spec.name,
          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                      spec.name, a.key)));
    }
    // Arguments that cannot be parsed (a lone surrogate, a number out of range) are refused with the
    // reader's description; calling them missing would point at a key the page did send.
    if (unreadable) return std::unexpected(cmd::invalid_args(a.key, spec.name, *unreadable));
    const Json* v = nullptr;
    if (payload->is_object()) {
      // The argument object itself follows plain JSON-object semantics: a repeated key takes its last value.
      for (auto it = payload->begin(); it != payload->end(); ++it) {
        if (it.key() == a.key) v = &*it;
      }
    }
    if (!v || (v->is_null() && cmd::is_optional(a.kind))) {
      if (!v && !cmd::is_optional(a.kind)) {
        return std::unexpected(cmd::invalid_args(
            a.key, spec.name, fmt::format("command {} missing required key {}", spec.name, a.key)));
      }
      out.emplace(a.key, std::monostate{});
      continue;
    }
    // Each key is read once, so a value of the call's own payload can be taken from it.
    Json* mine = payload == &own ? const_cast<Json*>(v) : nullptr;
    auto converted = convert_arg(*v, a, mine);
    if (!converted) return std::unexpected(cmd::invalid_args(a.key, spec.name, converted.error()));
    out.emplace(a.key, std::move(*converted));
  }
  return out;
}

// A path with a NUL byte would reach the system cut short, naming another file: refused for every path
// argument, before the body runs, with the text the file readers give for it.
std::optional<AppError> refuse_nul_paths(const cmd::CommandSpec& spec,
                                         const std::map<std::string, ArgValue>& args) {
  for (const auto& a : spec.args) {
    if (!cmd::is_path(a.kind)) continue;
    const ArgValue& v = args.at(a.key);
    if (const auto* one = std::get_if<std::string>(&v)) {
      if (auto ok = user_file::check_path(*one); !ok) return ok.error();
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&v)) {
      for (const auto& p : *list) {
        if (auto ok = user_file::check_path(p); !ok) return ok.error();
      }
    }
  }
  return std::nullopt;
}

// Writes a resolved reply's JSON text (or takes the text the body wrote) and hands it on.
void send_resolved(const Responder& respond, cmd::CommandValue& value) {
  std::string text;
  try {
    if (auto* tree = std::get_if<Json>(&value)) {
      text = tree->dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      text = std::move(std::get<cmd::JsonText>(value).text);
    }
  } catch (const std::exception& e) {
    respond(false, Json(std::string(e.what())).dump());
    return;
  }
  respond(true, std::move(text));
}

void answer(const CommandCall& call, const CallOptions& options, CommandResult result) {
  const Responder& respond = call.respond;
  if (result) {
    auto send = [respond, value = std::make_shared<cmd::CommandValue>(std::move(*result))] {
      send_resolved(respond, *value);
    };
    if (options.write_reply) {
      options.write_reply(std::move(send));
    } else {
      send();
    }
    return;
  }
  std::visit(
      [&](auto&& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, AppError>) {
          respond(false, serialize_command_error(to_command_error(f)));
        } else if constexpr (std::is_same_v<F, CommandError>) {
          respond(false, serialize_command_error(f));
        } else {
          respond(false, Json(f.text).dump(-1, ' ', false, Json::error_handler_t::replace));
        }
      },
      result.error());
}

}  // namespace

struct Dispatcher::Impl {
  mutable std::mutex mutex;
  std::shared_ptr<AppState> state;

  // Runs one call whose command is known: reads arguments, runs the body, answers once.
  void run(int index, CommandCall call, CallOptions options) {
    const auto& spec = cmd::command_table()[index];
    std::shared_ptr<AppState> st;
    {
      std::lock_guard lock(mutex);
      st = state;
    }
    if ((spec.gets & cmd::kState) && !st) {
      answer(call, options,
             std::unexpected(CommandFailure(cmd::ArgRejection{
                 fmt::format("state not managed for field `state` on command `{}`. You must "
                             "call `.manage()` before using this "
                             "command",
                             spec.name)})));
      return;
    }
    auto args = read_args(spec, call, options);
    if (!args) {
      answer(call, options, std::unexpected(CommandFailure(std::move(args.error()))));
      return;
    }
    if (auto refused = refuse_nul_paths(spec, *args)) {
      answer(call, options, std::unexpected(CommandFailure(std::move(*refused))));
      return;
    }
    cmd::CommandContext ctx(spec, st, call.handle, std::move(*args));
    if (spec.mode == cmd::Mode::Job) {
      answer(call, options, start_job(ctx));
      return;
    }
    const cmd::Body* body = cmd::CommandRegistry::instance().body(index);
    if (!body) {
      answer(call, options,
             std::unexpected(CommandFailure(
                 AppError::custom(fmt::format("命令 {} 暂不可用：该功能尚未实现", spec.name)))));
      return;
    }
    CommandResult result = [&]() -> CommandResult {
      try {
        return (*body)(ctx);
      } catch (const std::exception& e) {
        return std::unexpected(CommandFailure(internal_error(e)));
      }
    }();
    if (result) {
      if (auto* pieces = std::get_if<cmd::JsonPieces>(&*result)) {
        if (options.reply_sink) {
          if (auto s = write_pieces(*pieces, *options.reply_sink); !s) {
            answer(call, options, std::unexpected(CommandFailure(std::move(s.error()))));
          } else {
            call.respond(true, std::string());
          }
          return;
        }
        // Written whole here, on the answering thread, as a body's own text would have been.
        json::WholeText whole;
        if (auto s = write_pieces(*pieces, whole); !s) {
          result = std::unexpected(CommandFailure(std::move(s.error())));
        } else {
          result = cmd::JsonText{std::move(whole.text)};
        }
      }
    }
    answer(call, options, std::move(result));
  }

  static AppError internal_error(const std::exception& e) {
    return AppError::custom(fmt::format("内部错误: {}", e.what()));
  }

  static Status write_pieces(cmd::JsonPieces& pieces, json::TextSink& sink) {
    try {
      return pieces.write(sink);
    } catch (const std::exception& e) {
      return fail(internal_error(e));
    }
  }

  CommandResult start_job(cmd::CommandContext& ctx) {
    auto& registry = cmd::CommandRegistry::instance();
    AppState& st = ctx.state();
    const bool book = std::string_view(ctx.name()) == "generate_all_chapters";
    std::atomic<bool>& running = book ? st.book_gen_running : st.summary_gen_running;
    std::atomic<bool>& cancel = book ? st.book_gen_cancel : st.summary_gen_cancel;
    if (running.exchange(true)) {
      return std::unexpected(
          CommandFailure(AppError::invalid_input(book ? "已有全本生成在进行中" : "已有批量摘要在进行中")));
    }
    cancel.store(false);
    const bool available =
        book ? static_cast<bool>(registry.book_job) : static_cast<bool>(registry.summary_job);
    if (!available) {
      // A job that cannot be started must not leave its flag set, or every later start would be refused.
      running.store(false);
      return std::unexpected(
          CommandFailure(AppError::custom(fmt::format("命令 {} 暂不可用：该功能尚未实现", ctx.name()))));
    }
    auto handle = ctx.handle_ptr();
    auto state = ctx.state_ptr();
    const std::int64_t project_id = ctx.i64("projectId");
    if (book) {
      const bool skip_failed = ctx.flag("skipFailed");
      const bool auto_revise = ctx.flag("autoRevise");
      auto job = registry.book_job;
      WorkerPool::shared().spawn([job, handle, state, project_id, skip_failed, auto_revise] {
        // The running flag is cleared however the job ends.
        struct Reset {
          AppState& s;
          ~Reset() { s.book_gen_running.store(false); }
        } reset{*state};
        job(handle, state, project_id, skip_failed, auto_revise);
      });
    } else {
      auto job = registry.summary_job;
      WorkerPool::shared().spawn([job, handle, state, project_id] {
        struct Reset {
          AppState& s;
          ~Reset() { s.summary_gen_running.store(false); }
        } reset{*state};
        job(handle, state, project_id);
      });
    }
    return Json(nullptr);
  }
};

Dispatcher::Dispatcher() : impl_(std::make_shared<Impl>()) {
  cmd::plug_all_commands();
}
Dispatcher::~Dispatcher() = default;

void Dispatcher::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(impl_->mutex);
  impl_->state = std::move(state);
}

std::shared_ptr<AppState> Dispatcher::state() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

std::string Dispatcher::not_found_text(const std::string& name) {
  return fmt::format("Command {} not found", name);
}

bool Dispatcher::dispatch_command(CommandCall call, CallOptions options) {
  const int index = cmd::find_command(call.name);
  if (index < 0) return false;
  const auto& spec = cmd::command_table()[index];
  if (spec.mode == cmd::Mode::Task) {
    // Only the move of the call costs the interface thread; arguments are read in the task.
    WorkerPool::shared().spawn(
        [impl = impl_, index, call = std::move(call), options = std::move(options)]() mutable {
          impl->run(index, std::move(call), std::move(options));
        });
    return true;
  }
  impl_->run(index, std::move(call), std::move(options));
  return true;
}

}  // namespace tz
