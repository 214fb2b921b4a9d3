#include "shell/ipc_bridge.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/crypto.hpp"
#include "shared/json_text.hpp"
#include "shared/worker_pool.hpp"
#include "shell/app_schemes.hpp"
#include "shell/main_thread.hpp"
#include "shell/services.hpp"
#include "shell/startup_trace.hpp"

namespace tz::shell {

using nlohmann::json;
using Args = std::shared_ptr<const tz::json::Read<tz::json::Value>>;

namespace {

constexpr const char* kRefusal = "calls are accepted from the application page only";
constexpr const char* kReplyMessage = "tz-bulk-reply";
constexpr const char* kArgsMessage = "tz-bulk-args";
// The page reads a bulk reply in pieces of about this many bytes, each in a short task of its own.
constexpr std::size_t kReplyPiece = 64 * 1024;
// The largest arguments taken through the bulk lane (a whole book's text fits many times over).
constexpr off_t kMaxBulkArgs = off_t{512} << 20;

// Arguments that came through the bulk lane, parsed, until their call claims them. What no call claims (a
// page reloaded mid-call) is dropped after a while.
class ArgsDesk {
 public:
  void put(const std::string& id, Args args) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.first > std::chrono::minutes(2); });
    entries_[id] = {now, std::move(args)};
  }
  // Whether the arguments of `id` are there.
  bool has(const std::string& id) {
    std::lock_guard lock(mutex_);
    return entries_.count(id) > 0;
  }
  // The parsed arguments of `id`, once; nothing while they are not there (yet).
  Args take(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return nullptr;
    Args a = std::move(it->second.second);
    entries_.erase(it);
    return a;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::pair<std::chrono::steady_clock::time_point, Args>> entries_;
};

// One pending reply to the page. The last owner hands the reply back to the main thread, answering it first
// if nobody did, so a promise never hangs and the boxed reply is released on the thread that owns it.
struct ReplySlot {
  WebKitScriptMessageReply* reply = nullptr;
  std::atomic<bool> answered{false};
};

// Main thread: hands the finished message to WebKit. It travels as the reply's message text, which WebKit
// carries as a plain string: a reply value would have to be built in the JavaScript context the program's
// side of WebKit keeps for page messages, and that context is dropped after some seconds without messages and
// replaced by a new one; a value made in the dropped one (a dialog answered after a long while) corrupts
// JavaScriptCore's string tables. The page reads the text from the settled promise either way.
void deliver(ReplySlot* s, const std::string& message) {
  static bool first = true;
  if (first) {
    first = false;
    startup_mark("first-reply");
  }
  webkit_script_message_reply_return_error_message(s->reply, message.c_str());
}

std::shared_ptr<ReplySlot> make_slot(WebKitScriptMessageReply* reply) {
  auto* raw = new ReplySlot;
  raw->reply = webkit_script_message_reply_ref(reply);
  return std::shared_ptr<ReplySlot>(raw, [](ReplySlot* s) {
    post_to_main([s] {
      if (!s->answered.exchange(true)) deliver(s, "0" + json("call dropped without an answer").dump());
      webkit_script_message_reply_unref(s->reply);
      delete s;
    });
  });
}

// A sealed memory file holding `text`; -1 when it cannot be made.
int sealed_file_of(const std::string& text) {
  int fd = ::memfd_create("tz-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

// The text of a memory file from the page, parsed as a call's arguments.
tz::json::Read<tz::json::Value> parse_bulk_args(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string("call data unreadable"));
  if (st.st_size > kMaxBulkArgs) return std::unexpected(std::string("call data too large"));
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) return tz::json::parse("");
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return std::unexpected(std::string("call data unreadable"));
  auto parsed = tz::json::parse(std::string_view(static_cast<const char*>(data), size));
  ::munmap(data, size);
  return parsed;
}

}  // namespace

struct CommandBridge::State {
  Host host;
  std::string key;
  ArgsDesk desk;
  // Commands run one at a time, in the order they arrive, on a thread of their own: the interface thread
  // never waits for a body (a long work's rows, an import), it only hands over calls and answers.
  std::shared_ptr<WorkerPool> runner = std::make_shared<WorkerPool>(1);
  // Replies are written one after the other, in the order their bodies finished.
  std::shared_ptr<WorkerPool> writer = std::make_shared<WorkerPool>(1);
  // Commands handed to the runner and not yet returned. Main thread.
  int commands_out = 0;
  WebKitWebView* view = nullptr;
  Services* services = nullptr;
  std::atomic<std::uint64_t> last_reply_id{0};

  // Calls in arrival order; one whose arguments are still on their way holds the ones behind it (for at most
  // kParcelWait). Main thread.
  static constexpr guint kParcelWaitSeconds = 60;
  struct Pending {
    std::string name;
    std::string kind;
    bool bytes = false;
    std::optional<std::string> parcel;
    bool bulk_replies = false;
    std::string args_text;
    Responder respond;
    gint64 deadline = 0;
  };
  std::deque<Pending> queue;

  // The message the page receives: "1<json>" resolves, "0<json>" rejects; "P1<id>" and "P0<id>" say the same
  // of a reply handed over through the bulk lane. Built on the answering thread, posted whole.
  Responder responder_for(std::shared_ptr<ReplySlot> slot, bool bulk_replies) {
    return [this, slot, bulk_replies](bool ok, std::string text) {
      if (slot->answered.exchange(true)) return;
      if (bulk_replies && text.size() > kInlineReplyBytes) {
        if (int fd = sealed_file_of(text); fd >= 0) {
          std::string id = std::to_string(++last_reply_id);
          // Where the page may cut the text: [kind, begin, end] for each part of a long string (1) and each
          // run of a listing's values (2).
          const auto pieces = tz::json_text::pieces(text, kReplyPiece);
          std::vector<guint64> cuts;
          cuts.reserve(3 * (pieces.string_parts.size() + pieces.runs.size()));
          for (const auto& [list, kind] : {std::pair{&pieces.string_parts, 1}, std::pair{&pieces.runs, 2}}) {
            for (const auto& span : *list) cuts.insert(cuts.end(), {guint64(kind), span.begin, span.end});
          }
          post_to_main([this, slot, ok, fd, id, cuts = std::move(cuts)] {
            GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
            GVariant* params = g_variant_new(
                "(s@at)", id.c_str(),
                g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, cuts.data(), cuts.size(), sizeof(guint64)));
            WebKitUserMessage* message = webkit_user_message_new_with_fd_list(kReplyMessage, params, fds);
            g_object_unref(fds);
            if (view) webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
            deliver(slot.get(), std::string("P") + (ok ? '1' : '0') + id);
          });
          return;
        }
      }
      std::string message;
      message.reserve(text.size() + 1);
      message += ok ? '1' : '0';
      message += text;
      post_to_main([slot, message = std::move(message)] { deliver(slot.get(), message); });
    };
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<State*>(data);
    auto slot = make_slot(reply);
    if (!self->view || !is_app_page(webkit_web_view_get_uri(self->view)) || !jsc_value_is_string(msg)) {
      self->responder_for(slot, false)(false, json(kRefusal).dump());
      return TRUE;
    }
    char* raw = jsc_value_to_string(msg);
    std::string text = raw ? raw : "";
    g_free(raw);
    self->accept(std::move(text), std::move(slot));
    return TRUE;
  }

  // One call: "[key, kind, name, bytes, parcel, bulk]\n<arguments>".
  void accept(std::string text, std::shared_ptr<ReplySlot> slot) {
    const auto newline = text.find('\n');
    json header = json::parse(text.substr(0, newline), nullptr, false);
    if (!header.is_array() || header.size() != 6 || !header[0].is_string() || !header[1].is_string() ||
        !header[2].is_string() || !header[3].is_boolean() ||
        !(header[4].is_null() || header[4].is_string()) || !header[5].is_boolean() ||
        newline == std::string::npos || !crypto::constant_time_equal(header[0].get<std::string>(), key)) {
      responder_for(slot, false)(false, json(kRefusal).dump());
      return;
    }
    Pending p;
    p.kind = header[1].get<std::string>();
    p.name = header[2].get<std::string>();
    p.bytes = header[3].get<bool>();
    if (header[4].is_string()) p.parcel = header[4].get<std::string>();
    p.bulk_replies = header[5].get<bool>();
    p.args_text = text.substr(newline + 1);
    p.respond = responder_for(std::move(slot), p.bulk_replies);
    if (p.parcel) {
      p.deadline = g_get_monotonic_time() + G_TIME_SPAN_SECOND * kParcelWaitSeconds;
      g_timeout_add_seconds(kParcelWaitSeconds + 1, &State::on_parcel_deadline, this);
    }
    queue.push_back(std::move(p));
    pump();
  }

  // Arguments that never came (they cannot be lost on the way; this keeps a fault from stopping every call).
  static gboolean on_parcel_deadline(gpointer data) {
    auto* self = static_cast<State*>(data);
    const gint64 now = g_get_monotonic_time();
    while (!self->queue.empty() && self->queue.front().parcel && self->queue.front().deadline <= now &&
           !self->desk.has(*self->queue.front().parcel)) {
      self->queue.front().respond(false, json("the call's arguments were not received").dump());
      self->queue.pop_front();
    }
    self->pump();
    return G_SOURCE_REMOVE;
  }

  // Handles the calls at the head of the queue whose arguments are there. A shell operation waits for the
  // commands before it, so every call still sees the effects of the calls sent before it.
  void pump() {
    while (!queue.empty()) {
      Pending& head = queue.front();
      if (head.kind != "cmd" && commands_out > 0) return;  // pump() runs again when they have returned
      Args args;
      if (head.parcel) {
        args = desk.take(*head.parcel);
        if (!args) return;  // still on its way: pump() runs again when it is there
      }
      Pending p = std::move(head);
      queue.pop_front();
      if (p.kind == "cmd") {
        ++commands_out;
        runner->spawn([this, p = std::move(p), args = std::move(args)]() mutable {
          handle(std::move(p), std::move(args));
          post_to_main([this] {
            --commands_out;
            pump();
          });
        });
      } else {
        handle(std::move(p), std::move(args));
      }
    }
  }

  void handle(Pending p, Args args) {
    // A malformed call from the page must never take the program down with it.
    try {
      if (p.kind == "cmd") {
        CommandCall c;
        c.name = p.name;
        c.bytes_payload = p.bytes;
        c.payload = std::move(p.args_text);
        c.respond = p.respond;
        c.handle = host.handle();
        CallOptions options;
        options.parsed_payload = std::move(args);
        options.write_reply = [writer = writer](std::function<void()> job) { writer->spawn(std::move(job)); };
        if (!host.dispatcher->dispatch_command(std::move(c), std::move(options))) {
          p.respond(
              false,
              json(Dispatcher::not_found_text(p.name)).dump(-1, ' ', false, json::error_handler_t::replace));
        }
      } else if (p.kind == "svc" && services) {
        json parsed = json::parse(p.args_text, nullptr, false);
        services->call(p.name, parsed.is_object() ? parsed : json::object(), p.respond);
      } else {
        p.respond(false, json("unknown call").dump());
      }
    } catch (const std::exception& e) {
      p.respond(false, json(std::string("invalid call: ") + e.what())
                           .dump(-1, ' ', false, json::error_handler_t::replace));
    }
  }

  // Arguments sent ahead by the page: parsed on a worker, then the queue moves on.
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (g_strcmp0(webkit_user_message_get_name(message), kArgsMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return TRUE;
    const gchar* id = nullptr;
    g_variant_get(params, "(&s)", &id);
    int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, nullptr) : -1;
    WorkerPool::shared().spawn([self, fd, id = std::string(id)] {
      auto parsed =
          fd >= 0 ? parse_bulk_args(fd)
                  : tz::json::Read<tz::json::Value>(std::unexpected(std::string("call data unreadable")));
      if (fd >= 0) ::close(fd);
      self->desk.put(id, std::make_shared<const tz::json::Read<tz::json::Value>>(std::move(parsed)));
      post_to_main([self] { self->pump(); });
    });
    return TRUE;
  }
};

CommandBridge::CommandBridge(Host host) : state_(std::make_shared<State>()) {
  state_->host = std::move(host);
  if (auto key = crypto::random_token()) state_->key = std::move(*key);
}

// Lives as long as the window, which lives until the process ends.
CommandBridge::~CommandBridge() = default;

bool CommandBridge::ready() const {
  return !state_->key.empty();
}

const std::string& CommandBridge::page_key() const {
  return state_->key;
}

void CommandBridge::attach(WebKitUserContentManager* ucm, WebKitWebView* view, Services* services) {
  state_->view = view;
  state_->services = services;
  g_signal_connect(ucm, "script-message-with-reply-received::tz", G_CALLBACK(&State::on_message),
                   state_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tz", nullptr);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&State::on_user_message), state_.get());
}

}  // namespace tz::shell
