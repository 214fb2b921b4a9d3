#include "services/mcp_host/client_setup.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "database/mcp_token_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/json_check.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/access_tokens.hpp"
#include "services/mcp_host/host.hpp"
#include "shared/ascii.hpp"
#include "shared/data_paths.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_text.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::mcp {

namespace fs = std::filesystem;
using nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// A client's configuration is read whole; Claude Code keeps its history in the same file, which grows to
// tens of megabytes, so the cap is generous.
constexpr std::uint64_t kConfigMaxBytes = 256 * user_file::kMiB;
constexpr const char* kInstancePrefix = ".claude-instance-";

struct Client {
  const char* id;
  const char* label;
};
constexpr Client kClients[] = {
    {"claude_desktop", "Claude Desktop"}, {"claude_code", "Claude Code"}, {"cursor", "Cursor"}};

std::string path_text(const fs::path& p) {
  return utf8::to_valid_lossy(p.string());
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> config_dir() {
  if (auto x = env("XDG_CONFIG_HOME"); x && x->front() == '/') return fs::path(*x);
  if (auto h = home_dir()) return *h / ".config";
  return std::nullopt;
}

// A regular file this user may run (links followed).
bool is_runnable_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<fs::path> first_bridge_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Build leftovers such as dependency files (".d") share the prefix; only a program counts.
    if (!name.starts_with(kBridgeName) || name.ends_with(".d")) continue;
    if (is_runnable_file(it->path())) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  std::sort(found.begin(), found.end());
  return found.front();
}

AppError not_an_object(const fs::path& path, const char* what) {
  return AppError::invalid_input(
      fmt::format("配置文件 {} 的{}不是 JSON 对象，未做改动", path_text(path), what));
}

// A client's file as text, with where its top-level "mcpServers" value stands. Claude Code keeps its whole
// history in ~/.claude.json, so the file is checked without building a tree and a change replaces the bytes
// of our one entry alone: the rest of the user's file, the other servers included, is written back as it
// was, whatever its depth.
struct ConfigText {
  std::string text;
  bool empty = true;                   // absent or only JSON white space: read as {}
  bool is_object = false;              // the top level is an object
  json_text::Members top;              // its members
  std::optional<std::size_t> servers;  // the member "mcpServers" (the last one when repeated)
  json_text::Members entries;          // the members of its value, when that is an object
};

Result<ConfigText> read_config_text(const fs::path& path) {
  if (auto ok = user_file::check_path(path.string()); !ok) return fail(ok.error());
  ConfigText c;
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return c;
  auto text = user_file::read_all(path, kConfigMaxBytes);
  if (!text) return fail(text.error());
  c.text = std::move(*text);
  if (json_text::is_blank(c.text)) return c;
  c.empty = false;
  if (auto fault = json_check::check(c.text))
    return fail(
        AppError::json(fmt::format("配置文件 {} 不是有效的 JSON，未做改动：{}", path_text(path), *fault)));
  const std::string_view t = c.text;
  const json_text::Span top = json_text::top_value(t);
  if (t[top.begin] != '{') return c;
  c.is_object = true;
  c.top = json_text::members(t, top.begin);
  c.servers = json_text::last_member(t, c.top, "mcpServers");
  if (c.servers) {
    const json_text::Span v = c.top.items[*c.servers].value;
    if (t[v.begin] == '{') c.entries = json_text::members(t, v.begin);
  }
  return c;
}

bool servers_is_object(const ConfigText& c) {
  return c.servers && c.text[c.top.items[*c.servers].value.begin] == '{';
}

// Whether the servers' value holds our entry.
bool holds_entry(const ConfigText& c) {
  return servers_is_object(c) && json_text::last_member(c.text, c.entries, kEntryName).has_value();
}

// The file read for an entry to be written into it: a top level and an "mcpServers" that are objects (or
// absent), since any other value would have to be given up to add the entry.
Result<ConfigText> read_entry_file(const fs::path& file) {
  auto c = read_config_text(file);
  if (!c) return c;
  if (c->empty) return c;
  if (!c->is_object) return fail(not_an_object(file, "顶层"));
  if (c->servers && !servers_is_object(*c)) return fail(not_an_object(file, " mcpServers"));
  return c;
}

// The file's new text as pieces written one after the other: every byte outside the changed span is the
// user's own, and it is not copied into a second buffer first.
struct Pieces {
  std::string_view head;
  std::string middle;
  std::string_view tail;
};

std::string pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// A value as written into an object: printed over lines, lined up with its member, where the object spans
// lines; on one line where it does not.
std::string value_text(const json& value, std::string_view t, const json_text::Members& in,
                       std::size_t key_at) {
  const bool spans_lines = t.substr(in.open, in.close - in.open).find('\n') != std::string_view::npos;
  if (!spans_lines) return value.dump(-1, ' ', false, json::error_handler_t::replace);
  return json_text::indented(pretty(value), json_text::line_indent(t, key_at));
}

// A new member `"name": value` after the last member of `m` (which has members), separated as its members
// are.
Pieces append_member(std::string_view t, const json_text::Members& m, std::string_view name,
                     const json& value) {
  const auto& items = m.items;
  const json_text::Member& last = items.back();
  std::string piece;
  if (items.size() >= 2) {
    piece = t.substr(items[items.size() - 2].value.end, last.key.begin - items[items.size() - 2].value.end);
  } else {
    const std::string indent = json_text::line_indent(t, last.key.begin);
    piece = indent.empty() ? "," : ",\n" + indent;
  }
  piece += json(std::string(name)).dump();
  piece += t.substr(last.key.end, last.value.begin - last.key.end);
  piece += value_text(value, t, m, last.key.begin);
  return {t.substr(0, last.value.end), std::move(piece), t.substr(last.value.end)};
}

// The file with our entry set to `entry`.
Pieces with_entry(const ConfigText& c, const json& entry) {
  const json servers = json{{kEntryName, entry}};
  if (c.empty) return {{}, pretty(json{{"mcpServers", servers}}), {}};
  const std::string_view t = c.text;
  if (!c.servers) {
    // An empty top level is written as a new one.
    if (c.top.items.empty())
      return {t.substr(0, c.top.open), pretty(json{{"mcpServers", servers}}), t.substr(c.top.close + 1)};
    return append_member(t, c.top, "mcpServers", servers);
  }
  const json_text::Member& member = c.top.items[*c.servers];
  if (c.entries.items.empty())
    return {t.substr(0, member.value.begin), value_text(servers, t, c.top, member.key.begin),
            t.substr(member.value.end)};
  if (auto at = json_text::last_member(t, c.entries, kEntryName)) {
    const json_text::Member& own = c.entries.items[*at];
    return {t.substr(0, own.value.begin), value_text(entry, t, c.entries, own.key.begin),
            t.substr(own.value.end)};
  }
  return append_member(t, c.entries, kEntryName, entry);
}

// The file without any member named as our entry in the servers' value; the other members and what stands
// between them stay as written.
Pieces without_entry(const ConfigText& c) {
  const std::string_view t = c.text;
  const auto& items = c.entries.items;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!json_text::key_is(items[i].key.of(t), kEntryName)) kept.push_back(i);
  const json_text::Span value = c.top.items[*c.servers].value;
  std::string middle;
  if (kept.empty()) {
    middle = "{}";
  } else {
    middle += t.substr(c.entries.open, items.front().key.begin - c.entries.open);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const json_text::Member& m = items[kept[k]];
      middle += t.substr(m.key.begin, m.value.end - m.key.begin);
      // The separator that followed this member where it stood.
      if (k + 1 < kept.size()) middle += t.substr(m.value.end, items[kept[k] + 1].key.begin - m.value.end);
    }
    middle += t.substr(items.back().value.end, c.entries.close + 1 - items.back().value.end);
  }
  return {t.substr(0, value.begin), std::move(middle), t.substr(value.end)};
}

Status write_config_text(const fs::path& path, const Pieces& pieces) {
  const fs::path target = atomic_file::link_target(path);
  std::error_code ec;
  const fs::path parent = target.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec.message(), ec.value()));
  }
  return atomic_file::write_with(
      target,
      [&](int fd) -> Status {
        for (std::string_view piece : {pieces.head, std::string_view(pieces.middle), pieces.tail}) {
          if (!user_file::write_all(fd, piece.data(), piece.size()))
            return fail(AppError::io(std::strerror(errno), errno));
        }
        return {};
      },
      0600, atomic_file::Flush::FileAndFolder);
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The file setup writes for `input`, with every check that needs no change made.
Result<fs::path> setup_target(const SetupInput& input, const fs::path& data_dir) {
  if (input.client != "claude_code") return client_config_path(input.client);
  const std::string scope = input.scope.value_or("user");
  if (scope == "user") {
    if (!input.config_path) {
      auto home = require_home_dir();
      if (!home) return fail(home.error());
      return *home / ".claude.json";
    }
    auto targets = discover_claude_targets();
    if (!targets) return fail(targets.error());
    for (const auto& t : *targets) {
      if (t.config_path == *input.config_path) return fs::path(t.config_path);
    }
    return fail(AppError::invalid_input(
        fmt::format("非法的接入目标路径（不在可接入实例列表内）：{}", *input.config_path)));
  }
  if (scope == "project") {
    if (!input.project_path) return fail(AppError::invalid_input("project 作用域必须传 project_path"));
    // A relative folder would land under whatever folder the program was started in, and the data folder
    // holds the database and the keys: a live token is written into neither.
    const fs::path folder(*input.project_path);
    const std::string shown = utf8::to_valid_lossy(*input.project_path);
    if (!folder.is_absolute())
      return fail(AppError::invalid_input(fmt::format("写作项目目录必须是绝对路径：{}", shown)));
    if (data_paths::would_lie_inside(data_dir, folder))
      return fail(AppError::invalid_input(fmt::format("写作项目目录不能在程序的数据目录内：{}", shown)));
    return folder / ".mcp.json";
  }
  return fail(AppError::invalid_input(fmt::format("未知作用域 {}", scope)));
}

}  // namespace

std::expected<SetupInput, std::string> read_setup_input(const OJson& v) {
  tz::json::ObjectReader r(v, "SetupInput", {"client", "scope", "projectPath", "configPath", "tokenName"});
  SetupInput in;
  in.client = r.req<std::string>("client");
  in.scope = r.opt<std::string>("scope");
  in.project_path = r.opt<std::string>("projectPath");
  in.config_path = r.opt<std::string>("configPath");
  in.token_name = r.opt<std::string>("tokenName");
  return r.finish(std::move(in));
}

void to_json(OJson& j, const SetupResult& r) {
  j = OJson{{"configPath", r.config_path},
            {"tokenId", r.token_id},
            {"tokenName", r.token_name},
            {"replacedCount", r.replaced_count}};
}
void to_json(OJson& j, const ClientStatus& s) {
  j = OJson{
      {"client", s.client}, {"label", s.label}, {"connected", s.connected}, {"configPath", s.config_path}};
  if (s.error) j["error"] = *s.error;
}
void to_json(OJson& j, const InstanceTarget& t) {
  j = OJson{{"configPath", t.config_path},
            {"isGlobal", t.is_global},
            {"instanceNumber", t.instance_number ? OJson(*t.instance_number) : OJson(nullptr)},
            {"integrated", t.integrated}};
}
void to_json(OJson& j, const RemoveResult& r) {
  j = OJson{{"configPath", r.config_path}, {"removed", r.removed}};
}
void to_json(OJson& j, const SidecarInfo& s) {
  j = OJson{{"found", s.found},   {"path", s.path ? OJson(*s.path) : OJson(nullptr)},
            {"kind", s.kind},     {"exists", s.exists},
            {"flavor", s.flavor}, {"entryName", s.entry_name}};
}

std::string client_label(std::string_view client) {
  for (const auto& c : kClients) {
    if (client == c.id) return c.label;
  }
  return "未知客户端";
}

Result<fs::path> require_home_dir() {
  if (auto h = home_dir()) return *h;
  return fail(AppError::custom("找不到用户主目录"));
}

Result<fs::path> client_config_path(std::string_view client) {
  if (client == "claude_desktop") {
    auto dir = config_dir();
    if (!dir) return fail(AppError::custom("找不到配置目录"));
    return *dir / "Claude" / "claude_desktop_config.json";
  }
  if (client == "claude_code" || client == "cursor") {
    auto home = require_home_dir();
    if (!home) return home;
    return client == "cursor" ? *home / ".cursor" / "mcp.json" : *home / ".claude.json";
  }
  return fail(AppError::invalid_input(
      fmt::format("未知客户端 {}（支持 claude_desktop / claude_code / cursor）", client)));
}

std::optional<fs::path> locate_bridge_binary_from(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  if (exe.empty() || dir.empty()) return std::nullopt;
  if (is_runnable_file(dir / kBridgeName)) return dir / kBridgeName;
  if (auto found = first_bridge_in(dir / "binaries")) return found;
  return first_bridge_in(dir.parent_path().parent_path() / "binaries");
}

std::optional<fs::path> running_program() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<fs::path> locate_bridge_binary() {
  auto exe = running_program();
  if (!exe) return std::nullopt;
  return locate_bridge_binary_from(*exe);
}

std::string install_kind(const std::optional<fs::path>& exe) {
  if (!exe) return "other";
  std::vector<std::string> parts;
  for (const auto& part : *exe) {
    if (part == "/") continue;
    parts.push_back(ascii::lower(part.string()));
  }
  auto has = [&](std::string_view w) { return std::find(parts.begin(), parts.end(), w) != parts.end(); };
  if (has("target") && has("debug")) return "dev";
  if (has("target") && has("release")) return "release";
  const bool program_files = std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
    return p.find("program files") != std::string::npos;
  });
  if (program_files || has("applications")) return "installed";
  if (exe->is_absolute() && !parts.empty() && (parts.front() == "usr" || parts.front() == "opt"))
    return "installed";
  return "other";
}

bool has_client_mcp_entry(const fs::path& path) {
  auto c = read_config_text(path);
  return c && holds_entry(*c);
}

namespace {

// Sets the entry in `config` (the file as read_entry_file read it) and writes it to `file`.
Result<std::string> put_entry(const fs::path& file, const ConfigText& config, const fs::path& bridge,
                              const std::string& token, const fs::path& endpoint) {
  json entry = {{"command", path_text(bridge)},
                {"env", {{"TESSALYCOMIC_RPC_ENDPOINT", path_text(endpoint)}, {"TESSALYCOMIC_TOKEN", token}}}};
  if (auto w = write_config_text(file, with_entry(config, entry)); !w) return fail(w.error());
  return path_text(file);
}

}  // namespace

Result<std::string> write_client_mcp_entry(const fs::path& file, const fs::path& bridge,
                                           const std::string& token, const fs::path& endpoint) {
  auto value = read_entry_file(file);
  if (!value) return fail(value.error());
  return put_entry(file, *value, bridge, token, endpoint);
}

SidecarInfo resolve_sidecar_info() {
  SidecarInfo info;
  auto exe = running_program();
  info.kind = install_kind(exe);
  auto bridge = exe ? locate_bridge_binary_from(*exe) : std::nullopt;
  if (!bridge) {
    info.kind = "missing";
    return info;
  }
  info.path = path_text(*bridge);
  info.found = info.exists = exists_at(*bridge);
  return info;
}

Result<SetupResult> setup_mcp_for_client(AppState& state, const Result<fs::path>& data_dir,
                                         const SetupInput& input) {
  // Everything is checked before anything changes, so a bad input never breaks a working entry.
  for (const auto& p : {input.project_path, input.config_path}) {
    if (p) {
      if (auto ok = user_file::check_path(*p); !ok) return fail(ok.error());
    }
  }
  auto bridge = locate_bridge_binary();
  if (!bridge)
    return fail(
        AppError::not_found("未找到 tessaly-comic-mcp 二进制（dev 下先跑 cmake --build build --target "
                            "tessaly-comic-mcp；装机版随安装包附带）"));
  if (!data_dir) return fail(data_dir.error());
  const fs::path endpoint = *data_dir / kEndpointFileName;
  auto target = setup_target(input, *data_dir);
  if (!target) return fail(target.error());
  // Read once: the file is checked now and written from this reading.
  auto config = read_entry_file(*target);
  if (!config) return fail(config.error());

  std::string name = client_label(input.client);
  if (input.token_name) {
    std::string_view trimmed = utf8::trim(*input.token_name);
    if (!trimmed.empty()) name = std::string(trimmed);
  }
  auto tokens = list_mcp_tokens(state.db);
  if (!tokens) return fail(tokens.error());
  std::vector<std::string> replaced;
  for (const auto& t : *tokens) {
    if (!t.revoked && t.name == name) replaced.push_back(t.id);
  }

  auto created = create_mcp_token(state, name, false, std::nullopt);
  if (!created) return fail(created.error());
  auto written = put_entry(*target, *config, *bridge, created->token, endpoint);
  if (!written) {
    // The new token is written nowhere: it must not stay usable.
    (void)delete_mcp_token(state.db, created->info.id);
    return fail(written.error());
  }
  SetupResult out;
  out.config_path = *written;
  out.token_id = created->info.id;
  out.token_name = created->info.name;
  // Only now that the new entry stands are the tokens it replaces taken away.
  for (const auto& id : replaced) {
    if (auto d = delete_mcp_token(state.db, id); !d) return fail(d.error());
    ++out.replaced_count;
  }
  return out;
}

Result<std::vector<ClientStatus>> mcp_client_status() {
  std::vector<ClientStatus> out;
  for (const auto& c : kClients) {
    auto path = client_config_path(c.id);
    if (!path) return fail(path.error());
    ClientStatus s{c.id, c.label, false, path_text(*path), std::nullopt};
    // One client's unreadable file (a pipe, a folder, text that is not JSON) tells on that client only:
    // it reads as not connected, with the reason, and the other clients are still looked at.
    if (exists_at(*path)) {
      auto text = read_config_text(*path);
      if (text) {
        s.connected = holds_entry(*text);
      } else {
        s.error = text.error().display();
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<RemoveResult> remove_mcp_from_client(std::string_view client) {
  auto path = client_config_path(client);
  if (!path) return fail(path.error());
  RemoveResult out{path_text(*path), false};
  if (!exists_at(*path)) return out;
  auto c = read_config_text(*path);
  if (!c) return fail(c.error());
  if (!holds_entry(*c)) return out;
  if (auto w = write_config_text(*path, without_entry(*c)); !w) return fail(w.error());
  out.removed = true;
  return out;
}

Result<std::vector<InstanceTarget>> discover_claude_targets() {
  auto home = require_home_dir();
  if (!home) return fail(home.error());
  std::vector<InstanceTarget> out;
  const fs::path global = *home / ".claude.json";
  out.push_back({path_text(global), true, std::nullopt, has_client_mcp_entry(global)});

  std::vector<std::pair<std::uint32_t, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(*home, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kInstancePrefix)) continue;
    const std::string digits = name.substr(std::string_view(kInstancePrefix).size());
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      continue;
    std::uint64_t n = 0;
    bool fits = true;
    for (char ch : digits) {
      n = n * 10 + static_cast<std::uint64_t>(ch - '0');
      if (n > 0xFFFFFFFFull) {
        fits = false;
        break;
      }
    }
    std::error_code sec;
    // A link is not followed: only a real folder is an instance.
    if (!fits || !fs::is_directory(it->symlink_status(sec))) continue;
    found.emplace_back(static_cast<std::uint32_t>(n), name);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [n, name] : found) {
    const fs::path file = *home / name / ".claude.json";
    out.push_back({path_text(file), false, n, has_client_mcp_entry(file)});
  }
  return out;
}

}  // namespace tz::mcp
