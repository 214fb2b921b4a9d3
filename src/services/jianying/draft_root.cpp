/*
 * Finds the draft root by trying sources in order of precedence and taking the first that names an
 * existing folder. A stale or unreadable source is passed over silently, not reported. Only the
 * final default folder is returned without that test, so a caller may receive a path that does not
 * exist yet.
 */
#include "services/jianying/draft_root.hpp"

#include <cstdlib>

#include "database/config_store.hpp"
#include "platform/json_check.hpp"
#include "shared/data_paths.hpp"
#include "shared/json_text.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::jianying {

namespace {

// The editor's index lists drafts, not media: anything this large is not one.
constexpr std::uint64_t kIndexMaxBytes = 64 * user_file::kMiB;

// The `error_code` overload turns a missing or inaccessible path into false instead of an
// exception.
bool names_folder(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

std::optional<std::filesystem::path> default_base() {
  auto user = data_paths::resolve_user_data_dir();
  if (!user) return std::nullopt;
  return *user / "JianyingPro" / "User Data" / "Projects" / "com.lveditor.draft";
}

// Any failure on the way, from a missing file to malformed JSON, just means that the index gives
// no root.
std::optional<std::filesystem::path> from_index() {
  const auto index = locate_jianying_root();
  if (!index) return std::nullopt;
  auto file = user_file::open(*index, kIndexMaxBytes);
  if (!file) return std::nullopt;
  auto text = file->read_all();
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  // Read in place: the index is checked whole, then only the roots it names are decoded.
  const std::string_view t = *text;
  if (json_check::check(t)) return std::nullopt;
  // Spans are positions in `t`, which only views `text`, so `text` has to outlive the loop.
  const json_text::Span top = json_text::top_value(t);
  if (t[top.begin] != '{') return std::nullopt;
  const auto m = json_text::members(t, top.begin);
  const auto store = json_text::last_member(t, m, "all_draft_store");
  if (!store || t[m.items[*store].value.begin] != '[') return std::nullopt;
  const auto entries = json_text::elements(t, m.items[*store].value.begin);
  // Goes from the last entry to the first: with roots A, B, C where C no longer exists, B is
  // returned. Entries of an unexpected shape are skipped without ending the search.
  for (auto it = entries.items.rbegin(); it != entries.items.rend(); ++it) {
    if (t[it->begin] != '{') continue;
    const auto e = json_text::members(t, it->begin);
    const auto root = json_text::last_member(t, e, "draft_root_path");
    if (!root) continue;
    const auto path = json_text::string_of(e.items[*root].value.of(t));
    if (!path) continue;
    const std::filesystem::path p(*path);
    if (names_folder(p)) return p;
  }
  return std::nullopt;
}

}  // namespace

// Only builds the path; whether the file exists shows when it is opened.
std::optional<std::filesystem::path> locate_jianying_root() {
  auto base = default_base();
  if (!base) return std::nullopt;
  return *base / "root_meta_info.json";
}

Result<std::filesystem::path> resolve_jianying_draft_root(db::Database& db) {
  // A value of blanks alone trims to an empty path, which `names_folder` refuses, so it counts as
  // unset.
  if (const char* env = std::getenv(kDraftsDirEnv); env && utf8::is_valid(env)) {
    const std::filesystem::path p{std::string(utf8::trim(env))};
    if (names_folder(p)) return p;
  }
  // The two tests tell a failed read from an absent setting; either one moves on to the next
  // source.
  if (auto v = load_config_value(db, kDraftsDirKey); v && *v) {
    const std::filesystem::path p{std::string(utf8::trim(**v))};
    if (names_folder(p)) return p;
  }
  if (auto p = from_index()) return *p;
  // All three folders are tried on one drive before the next letter.
  for (const char* letter : {"C", "D", "E", "F", "G", "H"}) {
    for (const char* sub :
         {"cache/jianying/JianyingPro Drafts", "JianyingPro Drafts", "jianying/JianyingPro Drafts"}) {
      const std::filesystem::path p{std::string(letter) + ":/" + sub};
      if (names_folder(p)) return p;
    }
  }
  if (auto base = default_base()) return *base;
  return fail(AppError::not_found(
      "无法定位剪映草稿目录（读取系统 AppData 失败）。请在「设置」里手动指定剪映草稿目录，或设置环境变量 "
      "JIANYING_DRAFTS_DIR"));
}

}  // namespace tz::jianying
