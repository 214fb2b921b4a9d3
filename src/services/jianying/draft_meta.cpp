#include "services/jianying/draft_meta.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "platform/atomic_file.hpp"
#include "services/jianying/draft_root.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::jianying {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::jianying";
constexpr std::uint64_t kIndexMaxBytes = 64 * user_file::kMiB;

std::string path_text(const std::filesystem::path& p) {
  return utf8::to_valid_lossy(p.native());
}

std::string fold_path(const std::filesystem::path& folder) {
  std::string s = path_text(folder);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

Status update_index(const std::filesystem::path& index, const DraftMeta& meta) {
  auto file = user_file::open(index, kIndexMaxBytes);
  if (!file) return fail(file.error());
  const std::uint64_t mode = [&] {
    struct stat st {};
    return ::fstat(file->fd(), &st) == 0 ? st.st_mode & 07777 : 0644;
  }();
  auto text = file->read_all();
  if (!text) return fail(text.error());
  if (!utf8::is_valid(*text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  DraftJson doc;
  try {
    doc = DraftJson::parse(*text);
  } catch (const std::exception& e) {
    return fail(AppError::json(e.what()));
  }
  if (!doc.is_object() && !doc.is_null())
    return fail(AppError::json("root_meta_info.json 的顶层既不是对象也不是 null"));
  const std::string fold = fold_path(meta.folder);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  DraftJson entry = draft_registration_json(meta, now);
  auto store = doc.is_object() ? doc.find("all_draft_store") : doc.end();
  if (doc.is_object() && store != doc.end() && store->is_array()) {
    DraftJson kept = DraftJson::array();
    kept.push_back(std::move(entry));
    for (auto& e : *store) {
      const bool same = e.is_object() && e.contains("draft_fold_path") && e["draft_fold_path"].is_string() &&
                        e["draft_fold_path"].get<std::string>() == fold;
      if (!same) kept.push_back(std::move(e));
    }
    *store = std::move(kept);
  } else {
    doc["all_draft_store"] = DraftJson::array({std::move(entry)});
  }
  return atomic_file::write(index, draft_pretty(doc), static_cast<mode_t>(mode));
}

}  // namespace

std::string draft_pretty(const DraftJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

DraftJson draft_meta_info_json(const DraftMeta& meta) {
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
  m["draft_is_from_deeplink"] = "false";
  m["draft_is_invisible"] = false;
  m["draft_materials"] = std::move(materials);
  m["draft_materials_copied_info"] = DraftJson::array();
  m["draft_name"] = meta.name;
  m["draft_new_version"] = "";
  m["draft_removable_storage_device"] = "";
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
  e["draft_cover"] = fmt::format("{}/draft_cover.jpg", fold);
  e["draft_fold_path"] = fold;
  e["draft_id"] = meta.document_id;
  e["draft_is_ai_shorts"] = false;
  e["draft_is_cloud_temp_draft"] = false;
  e["draft_is_invisible"] = false;
  e["draft_is_pippit_draft"] = false;
  e["draft_is_web_article_video"] = false;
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
  e["tm_draft_create"] = now_us;
  e["tm_draft_modified"] = now_us;
  e["tm_draft_removed"] = 0;
  e["tm_duration"] = meta.duration;
  return e;
}

Status write_jianying_meta_info(const DraftMeta& meta) {
  return atomic_file::write(meta.folder / "draft_meta_info.json", draft_pretty(draft_meta_info_json(meta)));
}

void register_jianying_draft(const DraftMeta& meta) {
  const auto index = locate_jianying_root();
  if (!index || !user_file::is_regular_file(*index)) return;
  if (auto r = update_index(*index, meta); !r)
    log_warn(kLogTarget, fmt::format("[剪映草稿] root_meta 注册失败（不影响使用，剪映扫描会兜底）: {}",
                                     r.error().display()));
}

}  // namespace tz::jianying
