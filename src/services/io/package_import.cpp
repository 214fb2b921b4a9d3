#include "services/io/package_import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "database/sqlite.hpp"
#include "platform/zip_archive.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_sections.hpp"
#include "services/io/project_package.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace {

constexpr const char* kImportedMedia = "imported_media";
constexpr const char* kFallbackTitle = "导入作品";

// The shot's picture, its status and its seed in one write (the storyboard image writer's statement).
Result<bool> set_shot_image(AppState& state, std::int64_t shot_id, const std::optional<std::string>& path,
                            const std::string& status, const std::optional<std::string>& seed) {
  return db::write_changed(state.db,
                           "UPDATE storyboard_shot SET image_path = ?2, status = ?3, seed = ?4, updated_at = "
                           "datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
                           shot_id, path, status, seed);
}

// Entry names are only ever looked up, never used as paths; still, an archive that names anything outside
// its own root is not one this program wrote and is refused whole.
bool unsafe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The last component of a stored path, "/" the only separator; "media" when there is none.
std::string copy_name(std::string_view stored) {
  std::string_view s = stored;
  for (;;) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    if (s == "." || s.ends_with("/.")) {
      s.remove_suffix(1);
      continue;
    }
    break;
  }
  const std::size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == ".." || last.find('\0') != std::string_view::npos) return "media";
  return std::string(last);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const PackageImportResult& r) {
  j = nlohmann::ordered_json::object();
  j["project_id"] = r.project_id;
  j["title"] = r.title;
  j["chapters"] = r.chapters;
  put_bible_sections(j, r.characters, r.worldbuilding, r.timeline);
  j["shots"] = r.shots;
  j["media"] = r.media;
}

Result<std::optional<std::string>> extract_package_media(const zip_archive::Reader& archive,
                                                         const std::string& stored,
                                                         const std::filesystem::path& data_dir,
                                                         std::int64_t project_id, std::uint64_t& seq,
                                                         MediaBudget& budget) {
  using Copy = std::optional<std::string>;
  if (utf8::is_blank(stored)) return Copy{};
  const std::string entry_name = media_entry_name(stored);
  auto index = archive.find(entry_name);
  if (!index) return Copy{};
  auto entry = archive.open_entry(*index);
  if (!entry) return Copy{};

  // Checked before a byte is written: the entry cannot yield more than it declares.
  const std::uint64_t declared = entry->declared_size();
  if (declared > zip_archive::kMaxPlainEntrySize || declared > budget.left) {
    return fail(
        AppError::invalid_input(fmt::format("工程包媒体超出大小上限: {}（{} 字节）", entry_name, declared)));
  }
  budget.left -= declared;

  const std::filesystem::path folder = data_dir / kImportedMedia / std::to_string(project_id);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows as a failed write below

  std::string tmpl = (folder / ".import-XXXXXX").string();
  const int fd = ::mkstemp(tmpl.data());
  bool read_ok = true;
  bool write_ok = fd >= 0;
  {
    char buf[64 * 1024];
    for (;;) {
      auto n = entry->read(buf, sizeof buf);
      if (!n) {
        read_ok = false;
        break;
      }
      if (*n == 0) break;
      if (write_ok && !user_file::write_all(fd, buf, *n)) write_ok = false;
      // A copy that cannot be written still needs the entry read to its end (the number is taken only
      // for an entry that reads whole).
    }
  }
  if (fd >= 0) {
    if (::close(fd) != 0) write_ok = false;
  }
  if (!read_ok) {
    if (fd >= 0) ::unlink(tmpl.c_str());
    return Copy{};
  }

  const std::string rel = fmt::format("{}/{}/{:05}_{}", kImportedMedia, project_id, seq, copy_name(stored));
  ++seq;
  if (!write_ok) {
    if (fd >= 0) ::unlink(tmpl.c_str());
    return Copy{};
  }
  ::chmod(tmpl.c_str(), 0644);
  if (::rename(tmpl.c_str(), (data_dir / rel).c_str()) != 0) {
    ::unlink(tmpl.c_str());
    return Copy{};
  }
  return Copy(rel);
}

Result<PackageImportResult> import_project_package(AppState& state, const std::filesystem::path& data_dir,
                                                   const std::string& src, const PackageLimits& limits) {
  auto archive = zip_archive::Reader::open(src);
  if (!archive) {
    if (archive.error().io) return fail(archive.error().error);
    return fail(AppError::invalid_input("打开工程包失败: " + archive.error().error.display()));
  }
  for (std::uint64_t i = 0, n = archive->entry_count(); i < n; ++i) {
    auto info = archive->info(i);
    if (!info || unsafe_entry_name(info->name)) {
      return fail(AppError::invalid_input(
          fmt::format("工程包含有不安全的条目名: {}", info ? utf8::to_valid_lossy(info->name) : "?")));
    }
  }

  auto manifest_index = archive->find(std::string(kManifestName));
  if (!manifest_index) return fail(AppError::invalid_input("不是有效的工程包（缺 manifest.json）"));
  auto manifest_entry = archive->open_entry(*manifest_index);
  if (!manifest_entry) return fail(AppError::invalid_input("不是有效的工程包（缺 manifest.json）"));
  auto text = zip_archive::read_all(*manifest_entry, limits.manifest_bytes);
  if (!text) return fail(AppError::invalid_input("工程包 manifest 解析失败: " + text.error()));
  auto parsed = read_manifest(*text);
  text->clear();
  text->shrink_to_fit();
  if (!parsed) return fail(AppError::invalid_input("工程包 manifest 解析失败: " + parsed.error()));
  ProjectPackage& pkg = *parsed;
  if (pkg.format != kPackageFormat) return fail(AppError::invalid_input("不是 TessalyAI漫剧创作 工程包"));

  const Project& pp = pkg.project;
  ProjectInput pin;
  pin.title = utf8::is_blank(pp.title) ? std::string(kFallbackTitle) : pp.title;
  pin.genre = trim_to_option(pp.genre);
  pin.summary = trim_to_option(pp.summary);
  pin.status = trim_to_option(pp.status);
  pin.art_style = trim_to_option(pp.art_style);
  pin.style_prompt = trim_to_option(pp.style_prompt);
  pin.style_sample = trim_to_option(pp.style_sample);
  pin.content_type = trim_to_option(pp.content_type);
  pin.word_goal = pp.word_goal;
  auto new_id = insert_project(state.db, pin);
  if (!new_id) return fail(new_id.error());
  const std::int64_t pid = *new_id;

  PackageImportResult result;
  result.project_id = pid;
  result.title = pp.title;

  std::error_code size_ec;
  const std::uint64_t archive_size = std::filesystem::file_size(src, size_ec);
  MediaBudget budget{(size_ec ? 0 : archive_size) * limits.media_factor + limits.media_slack};
  std::uint64_t seq = 0;

  // Everything after the work exists: a failure puts the half-imported work into the recycle bin.
  auto fill = [&]() -> Status {
    auto extract = [&](const std::optional<std::string>& stored) -> Result<std::optional<std::string>> {
      if (!stored) return std::optional<std::string>{};
      return extract_package_media(*archive, *stored, data_dir, pid, seq, budget);
    };

    auto cover = extract(pp.cover_path);
    if (!cover) return fail(cover.error());
    if (*cover) {
      if (auto r = store_project_cover_path(state.db, pid, *cover); !r) return fail(r.error());
    }

    std::map<std::int64_t, std::int64_t> chapter_ids;
    for (const Chapter& c : pkg.chapters) {
      ChapterInput in;
      in.project_id = pid;
      in.volume = trim_to_option(c.volume);
      in.title = c.title;
      in.content = c.content;
      in.outline = trim_to_option(c.outline);
      in.order_index = c.order_index;
      auto id = insert_chapter(state.db, in, c.word_count);
      if (!id) return fail(id.error());
      chapter_ids[c.id] = *id;
      if (auto s = trim_to_option(c.summary)) {
        if (auto r = store_chapter_summary(state.db, *id, *s); !r) return fail(r.error());
      }
    }
    result.chapters = static_cast<std::int64_t>(chapter_ids.size());

    for (const Character& c : pkg.characters) {
      CharacterInput in;
      in.project_id = pid;
      in.name = c.name;
      in.role = trim_to_option(c.role);
      in.one_liner = trim_to_option(c.one_liner);
      in.appearance = trim_to_option(c.appearance);
      in.personality = trim_to_option(c.personality);
      in.relations = trim_to_option(c.relations);
      in.notes = trim_to_option(c.notes);
      in.traits = c.traits;
      auto id = insert_character(state.db, in);
      if (!id) return fail(id.error());
      if (auto v = trim_to_option(c.image_prompt)) {
        if (auto r = store_character_image_prompt(state.db, *id, *v); !r) return fail(r.error());
      }
      if (auto v = trim_to_option(c.voice_id)) {
        if (auto r = store_character_voice_id(state.db, *id, *v); !r) return fail(r.error());
      }
      if (auto v = trim_to_option(c.voice_style)) {
        if (auto r = store_character_voice_style(state.db, *id, *v); !r) return fail(r.error());
      }
      auto ref = extract(c.ref_image_path);
      if (!ref) return fail(ref.error());
      if (*ref) {
        if (auto r = store_character_ref_image_path(state.db, *id, *ref); !r) return fail(r.error());
      }
    }
    result.characters = static_cast<std::int64_t>(pkg.characters.size());

    for (const Worldbuilding& w : pkg.worldbuilding) {
      WorldbuildingInput in;
      in.project_id = pid;
      in.category = trim_to_option(w.category);
      in.term = w.term;
      in.description = trim_to_option(w.description);
      if (auto r = insert_worldbuilding(state.db, in); !r) return fail(r.error());
    }
    result.worldbuilding = static_cast<std::int64_t>(pkg.worldbuilding.size());

    for (const Timeline& t : pkg.timeline) {
      TimelineInput in;
      in.project_id = pid;
      in.time_label = t.time_label;
      in.event = t.event;
      in.order_index = t.order_index;
      if (t.related_chapter_id) {
        if (auto it = chapter_ids.find(*t.related_chapter_id); it != chapter_ids.end()) {
          in.related_chapter_id = it->second;
        }
      }
      if (auto r = insert_timeline(state.db, in); !r) return fail(r.error());
    }
    result.timeline = static_cast<std::int64_t>(pkg.timeline.size());

    std::map<std::int64_t, std::int64_t> shot_ids;
    for (const StoryboardShot& s : pkg.storyboard_shots) {
      auto chapter = chapter_ids.find(s.chapter_id);
      if (chapter == chapter_ids.end()) continue;
      StoryboardShotInput in;
      in.project_id = pid;
      in.chapter_id = chapter->second;
      in.shot_no = s.shot_no;
      in.order_index = s.order_index;
      in.scene = trim_to_option(s.scene);
      in.shot_type = trim_to_option(s.shot_type);
      in.visual_kind = trim_to_option(s.visual_kind);
      in.characters = s.characters;
      in.action = trim_to_option(s.action);
      in.dialogue = trim_to_option(s.dialogue);
      in.narration = trim_to_option(s.narration);
      in.emotion = trim_to_option(s.emotion);
      in.camera = trim_to_option(s.camera);
      in.angle = trim_to_option(s.angle);
      in.composition = trim_to_option(s.composition);
      in.lens = trim_to_option(s.lens);
      in.lighting = trim_to_option(s.lighting);
      in.speaker = trim_to_option(s.speaker);
      in.image_prompt = trim_to_option(s.image_prompt);
      in.negative_prompt = trim_to_option(s.negative_prompt);
      in.notes = trim_to_option(s.notes);
      auto id = insert_shot(state.db, in);
      if (!id) return fail(id.error());
      shot_ids[s.id] = *id;
      auto image = extract(s.image_path);
      if (!image) return fail(image.error());
      if (auto r = set_shot_image(state, *id, *image, s.status, s.seed); !r) return fail(r.error());
      ++result.shots;
    }

    for (const MediaTask& t : pkg.media_tasks) {
      auto shot = shot_ids.find(t.shot_id);
      if (shot == shot_ids.end()) continue;
      auto id = insert_media_task(state.db, shot->second, t.kind, std::nullopt);
      if (!id) return fail(id.error());
      auto copy = extract(t.result_path);
      if (!copy) return fail(copy.error());
      if (*copy) {
        if (auto r = mark_media_task_done(state.db, *id, **copy); !r) return fail(r.error());
      }
    }

    for (const FilmTask& f : pkg.film_tasks) {
      auto chapter = chapter_ids.find(f.chapter_id);
      if (chapter == chapter_ids.end()) continue;
      auto id = insert_film_task(state.db, pid, chapter->second);
      if (!id) return fail(id.error());
      auto copy = extract(f.result_path);
      if (!copy) return fail(copy.error());
      if (*copy) {
        if (auto r = mark_film_task_done(state.db, *id, **copy); !r) return fail(r.error());
      }
    }
    return {};
  };

  if (auto r = fill(); !r) {
    (void)soft_delete_project(state.db, pid);
    return fail(r.error());
  }
  result.media = static_cast<std::int64_t>(seq);
  return result;
}

}  // namespace tz::io
