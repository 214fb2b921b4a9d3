/*
 * Writes a draft's meta file and enters the draft in the editor's index by editing that index as
 * text. update_index reads the index, `registered` finds by byte spans where the entry belongs and
 * returns three pieces, and these are written back in order. The folder text made by fold_path is
 * the key by which an earlier entry of the same draft is found. A failure on the meta file is
 * returned to the caller, one on the index is only logged.
 */
#include "services/jianying/draft_meta.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/json_check.hpp"
#include "services/jianying/draft_root.hpp"
#include "shared/json_text.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::jianying {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::jianying";
// The index is read into memory whole, so its size is bounded, here at 64 MiB.
constexpr std::uint64_t kIndexMaxBytes = 64 * user_file::kMiB;

std::string path_text(const std::filesystem::path& p) {
  return utf8::to_valid_lossy(p.native());
}

// "C:\x\y" becomes "C:/x/y". The text written as "draft_fold_path" and the text searched for both
// come from here; if they were spelled differently, exporting again would leave the old entry
// beside the new one.
std::string fold_path(const std::filesystem::path& folder) {
  std::string s = path_text(folder);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The new index text as pieces, with our entry first in "all_draft_store" and any earlier entry of the same
// folder taken out. Everything else is the editor's own bytes: the index is never parsed into a tree nor
// printed again, whatever it holds.
struct Pieces {
  // `head` and `tail` are views into the index text, which must outlive them; `middle` is owned.
  std::string_view head;
  std::string middle;
  std::string_view tail;
};

// Whether an element of the store is an object whose (last) "draft_fold_path" is the text `fold`.
bool is_entry_of(std::string_view t, json_text::Span element, std::string_view fold) {
  // Elements that are not objects, or whose path is missing or no string, do not match and so are
  // kept. The comparison is exact: another letter case or a trailing slash makes another folder.
  if (t[element.begin] != '{') return false;
  const auto m = json_text::members(t, element.begin);
  const auto at = json_text::last_member(t, m, "draft_fold_path");
  if (!at) return false;
  const auto value = json_text::string_of(m.items[*at].value.of(t));
  return value && *value == fold;
}

// The store array at `open` with `entry` first and the entries of `fold` removed.
std::string new_store(std::string_view t, std::size_t open, const DraftJson& entry, std::string_view fold) {
  // `open` must be the position of a "[" in text that already passed the JSON check, as
  // `registered` makes sure.
  const auto e = json_text::elements(t, open);
  if (e.items.empty()) return "[\n" + draft_pretty(entry) + "\n]";
  const std::string indent = json_text::line_indent(t, e.items.front().begin);
  // What stood before the first element, also put between our entry and the next one.
  const std::string_view lead = t.substr(open + 1, e.items.front().begin - open - 1);
  // With E new and B an older entry of the same folder, "[\n  A,\n  B\n]" becomes "[\n  E,\n
  // A\n]": `lead` is the "\n  " before A, used twice, and the "\n]" after B is kept though B goes.
  std::string out = "[";
  out += lead;
  out += json_text::indented(draft_pretty(entry), indent);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < e.items.size(); ++i)
    if (!is_entry_of(t, e.items[i], fold)) kept.push_back(i);
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const json_text::Span one = e.items[kept[k]];
    if (k == 0) {
      out += ',';
      out += lead;
    }
    out += one.of(t);
    // Copies the comma and spacing that followed this element in the old text, up to its old
    // neighbour, even if that neighbour was removed. Index kept[k] + 1 exists because a later
    // element is kept.
    if (k + 1 < kept.size()) out += t.substr(one.end, e.items[kept[k] + 1].begin - one.end);
  }
  // Starts at the end of the last old element, kept or not, so no comma is left before the "]".
  // With nothing kept, the new entry stands alone between the old spacing.
  out += t.substr(e.items.back().end, e.close + 1 - e.items.back().end);
  return out;
}

Result<Pieces> registered(std::string_view t, const DraftMeta& meta) {
  // Must come first: the span functions and the tests of single characters below rely on
  // well-formed JSON.
  if (auto fault = json_check::check(t)) return fail(AppError::json(*fault));
  const std::string fold = fold_path(meta.folder);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const DraftJson entry = draft_registration_json(meta, now);
  const json_text::Span top = json_text::top_value(t);
  // In checked JSON, a value starting with "n" can only be null. It is replaced by a new object,
  // and the text around it stays.
  if (t[top.begin] == 'n')  // null
    return Pieces{t.substr(0, top.begin), draft_pretty(DraftJson{{"all_draft_store", DraftJson::array({entry})}}),
                  t.substr(top.end)};
  if (t[top.begin] != '{') return fail(AppError::json("root_meta_info.json 的顶层既不是对象也不是 null"));
  const auto m = json_text::members(t, top.begin);
  const auto store = json_text::last_member(t, m, "all_draft_store");
  if (store) {
    const json_text::Span v = m.items[*store].value;
    const std::string indent = json_text::line_indent(t, m.items[*store].key.begin);
    // A store that is not an array, such as null, is replaced by an array holding just this entry.
    std::string value = t[v.begin] == '['
                            ? new_store(t, v.begin, entry, fold)
                            : json_text::indented(draft_pretty(DraftJson::array({entry})), indent);
    return Pieces{t.substr(0, v.begin), std::move(value), t.substr(v.end)};
  }
  const std::string store_text = draft_pretty(DraftJson::array({entry}));
  // An empty object has no member to take the indent from, so two spaces are used, and any spacing
  // between its braces is dropped.
  if (m.items.empty())
    return Pieces{t.substr(0, m.open + 1), "\n  \"all_draft_store\": " + json_text::indented(store_text, "  ") + "\n",
                  t.substr(m.close)};
  const json_text::Member& last = m.items.back();
  const std::string indent = json_text::line_indent(t, last.key.begin);
  // The new member follows the layout of the last one: on its own line with the same indent, or,
  // where that line has no indent, directly after a comma, as in {"a":1,"all_draft_store": [...]}.
  std::string piece = indent.empty() ? "," : ",\n" + indent;
  piece += "\"all_draft_store\": " + json_text::indented(store_text, indent);
  return Pieces{t.substr(0, last.value.end), std::move(piece), t.substr(last.value.end)};
}

Status update_index(const std::filesystem::path& link, const DraftMeta& meta) {
  // A link is updated at its target and stays a link.
  const std::filesystem::path index = atomic_file::link_target(link);
  auto file = user_file::open(index, kIndexMaxBytes);
  if (!file) return fail(file.error());
  // The permission bits of the file just opened are handed to the write, so the index keeps its
  // mode. If they cannot be read, 0644 is used.
  const std::uint64_t mode = [&] {
    struct stat st {};
    return ::fstat(file->fd(), &st) == 0 ? st.st_mode & 07777 : 0644;
  }();
  auto text = file->read_all();
  if (!text) return fail(text.error());
  if (!utf8::is_valid(*text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  // The pieces point into `text`, so it must stay alive and unchanged until write_with returns.
  // Failures up to here leave the index untouched.
  auto pieces = registered(*text, meta);
  if (!pieces) return fail(pieces.error());
  return atomic_file::write_with(
      index,
      [&](int fd) -> Status {
        for (std::string_view piece : {pieces->head, std::string_view(pieces->middle), pieces->tail}) {
          if (!user_file::write_all(fd, piece.data(), piece.size()))
            return fail(AppError::io(std::strerror(errno), errno));
        }
        return {};
      },
      static_cast<mode_t>(mode));
}

}  // namespace

// Two-space indent. Invalid UTF-8 is replaced, where dump would otherwise throw. The draft
// document is printed through this too.
std::string draft_pretty(const DraftJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

DraftJson draft_meta_info_json(const DraftMeta& meta) {
  // One empty group for each listed type; 4 and 5 have none.
  DraftJson materials = DraftJson::array();
  for (int type : {0, 1, 2, 3, 6, 7, 8})
    materials.push_back(DraftJson{{"type", type}, {"value", DraftJson::array()}});
  DraftJson m = DraftJson::object();
  m["cloud_package_completed_time"] = "";
  m["draft_cloud_capcut_purchase_info"] = "";
  m["draft_cloud_last_action_download"] = false;
  m["draft_cloud_materials"] = DraftJson::array();
  m["draft_cloud_purchase_info"] = "";
  m["draft_cloud_template_id"] = "";
  m["draft_cloud_tutorial_info"] = "";
  m["draft_cloud_videocut_purchase_info"] = "";
  m["draft_cover"] = "";
  m["draft_deeplink_url"] = "";
  m["draft_enterprise_info"] = DraftJson{{"draft_enterprise_extra", ""},
                                         {"draft_enterprise_id", ""},
                                         {"draft_enterprise_name", ""},
                                         {"enterprise_material", DraftJson::array()}};
  m["draft_fold_path"] = fold_path(meta.folder);
  m["draft_id"] = meta.document_id;
  m["draft_is_ai_packaging_used"] = false;
  m["draft_is_ai_shorts"] = false;
  m["draft_is_ai_translate"] = false;
  m["draft_is_article_video_draft"] = false;
  // The text "false", not a boolean like its neighbours.
  m["draft_is_from_deeplink"] = "false";
  m["draft_is_invisible"] = false;
  m["draft_materials"] = std::move(materials);
  m["draft_materials_copied_info"] = DraftJson::array();
  m["draft_name"] = meta.name;
  m["draft_new_version"] = "";
  m["draft_removable_storage_device"] = "";
  // The root keeps its own separators; only the folder's path goes through fold_path.
  m["draft_root_path"] = path_text(meta.root);
  m["draft_segment_extra_info"] = DraftJson::array();
  m["draft_type"] = "";
  m["tm_draft_cloud_completed"] = "";
  m["tm_draft_cloud_modified"] = 0;
  m["tm_draft_removed"] = 0;
  m["tm_duration"] = meta.duration;
  return m;
}

DraftJson draft_registration_json(const DraftMeta& meta, std::int64_t now_us) {
  const std::string fold = fold_path(meta.folder);
  DraftJson e = DraftJson::object();
  e["cloud_draft_cover"] = false;
  e["cloud_draft_sync"] = false;
  e["draft_cloud_last_action_download"] = false;
  e["draft_cloud_purchase_info"] = "";
  e["draft_cloud_template_id"] = "";
  e["draft_cloud_tutorial_info"] = "";
  e["draft_cloud_videocut_purchase_info"] = "";
  // Paths inside the draft are built on the folded folder, so they use forward slashes throughout.
  e["draft_cover"] = fmt::format("{}/draft_cover.jpg", fold);
  e["draft_fold_path"] = fold;
  e["draft_id"] = meta.document_id;
  e["draft_is_ai_shorts"] = false;
  e["draft_is_cloud_temp_draft"] = false;
  e["draft_is_invisible"] = false;
  e["draft_is_pippit_draft"] = false;
  e["draft_is_web_article_video"] = false;
  // Must match the file name build_jianying_draft writes; a change to one needs the other.
  e["draft_json_file"] = fmt::format("{}/draft_content.json", fold);
  e["draft_name"] = meta.name;
  e["draft_new_version"] = "164.0.0";
  e["draft_root_path"] = path_text(meta.root);
  e["draft_timeline_materials_size"] = 0;
  e["draft_type"] = "";
  e["draft_web_article_video_enter_from"] = "";
  e["pippit_avatar_url"] = "";
  e["pippit_extra_info"] = "";
  e["pippit_id"] = "";
  e["pippit_user_name"] = "";
  e["streaming_edit_draft_ready"] = true;
  e["tm_draft_cloud_completed"] = "";
  e["tm_draft_cloud_entry_id"] = -1;
  e["tm_draft_cloud_modified"] = 0;
  e["tm_draft_cloud_parent_entry_id"] = -1;
  e["tm_draft_cloud_space_id"] = -1;
  e["tm_draft_cloud_user_id"] = -1;
  // Both times are the moment of this export. Exporting again removes the earlier entry, so its
  // creation time is not carried over.
  e["tm_draft_create"] = now_us;
  e["tm_draft_modified"] = now_us;
  e["tm_draft_removed"] = 0;
  e["tm_duration"] = meta.duration;
  return e;
}

// The folder must exist by now; build_jianying_draft creates it first.
Status write_jianying_meta_info(const DraftMeta& meta) {
  return atomic_file::write(meta.folder / "draft_meta_info.json", draft_pretty(draft_meta_info_json(meta)));
}

void register_jianying_draft(const DraftMeta& meta) {
  const auto index = locate_jianying_root();
  // Without an index there is nothing to update, and none is created. The draft's own files are
  // already written, so a failure below costs only the entry.
  if (!index || !user_file::is_regular_file(*index)) return;
  if (auto r = update_index(*index, meta); !r)
    log_warn(kLogTarget, fmt::format("[剪映草稿] root_meta 注册失败（不影响使用，剪映扫描会兜底）: {}",
                                     r.error().display()));
}

}  // namespace tz::jianying
