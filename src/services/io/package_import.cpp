#include "services/io/package_import.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "database/sqlite.hpp"
#include "database/stopped_task_store.hpp"
#include "platform/image_codec.hpp"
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
// The staging folders of imports in progress ("imported_media/.import-XXXXXX") and, inside one, the file that
// names the work its copies belong to, written before the work's rows are committed. A start after a crash
// between that commit and the move finds the copies through it.
constexpr std::string_view kStagingPrefix = ".import-";
constexpr const char* kStagingOwner = ".project";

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

AppError media_too_large(const std::string& entry_name, std::uint64_t declared) {
  return AppError::invalid_input(fmt::format("工程包媒体超出大小上限: {}（{} 字节）", entry_name, declared));
}

// Moves the copies into the work's own folder: the folder whole when it does not exist yet, else file by
// file, never over a file the folder holds already (a start that finishes an import moved in part, or stale
// copies of an import rolled back whose id a later work took). A copy that cannot be moved is lost like one
// that could not be written; the import does not fail over media. The owner file goes last: until then a
// start after a crash knows whose copies these are.
void publish_media(const std::filesystem::path& staging, const std::filesystem::path& target) {
  if (::rename(staging.c_str(), target.c_str()) == 0) {
    ::unlink((target / kStagingOwner).c_str());
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(target, ec);
  for (std::filesystem::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename();
    if (name == kStagingOwner) continue;
    (void)user_file::move_into_place(it->path().string(), target / name, false);
  }
  ::unlink((staging / kStagingOwner).c_str());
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
                                                         const std::filesystem::path& folder,
                                                         std::uint64_t& seq, MediaBudget& budget) {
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
    return fail(media_too_large(entry_name, declared));
  }
  budget.left -= declared;

  const std::string name = fmt::format("{:05}_{}", seq, copy_name(stored));
  const std::filesystem::path target = folder / name;
  const int fd = folder.empty()
                     ? -1
                     : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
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
  if (fd >= 0 && ::close(fd) != 0) write_ok = false;
  // A picture whose header claims a size nobody should decode is not taken in (the record keeps no path).
  if (read_ok && write_ok && image_codec::file_header_fault(target)) {
    ::unlink(target.c_str());
    return Copy{};
  }
  if (!read_ok || !write_ok) {
    if (fd >= 0) ::unlink(target.c_str());
    if (!read_ok) return Copy{};
  }
  ++seq;
  if (!write_ok) return Copy{};
  return Copy(name);
}

Result<PackageImportResult> import_project_package(AppState& state, const std::filesystem::path& data_dir,
                                                   const std::string& src, const PackageLimits& limits) {
  auto archive = zip_archive::Reader::open(src);
  if (!archive) {
    if (archive.error().io) return fail(archive.error().error);
    return fail(AppError::invalid_input("打开工程包失败: " + archive.error().error.display()));
  }
  // Two entries of one name would be read differently by different readers (the first or the last
  // manifest, the first or the last picture): such an archive is not one this program wrote.
  std::unordered_set<std::string> names;
  for (std::uint64_t i = 0, n = archive->entry_count(); i < n; ++i) {
    auto info = archive->info(i);
    if (!info || unsafe_entry_name(info->name)) {
      return fail(AppError::invalid_input(
          fmt::format("工程包含有不安全的条目名: {}", info ? utf8::to_valid_lossy(info->name) : "?")));
    }
    if (!names.insert(info->name).second) {
      return fail(AppError::invalid_input(
          fmt::format("工程包含有重复的条目名: {}", utf8::to_valid_lossy(info->name))));
    }
  }
  names.clear();

  auto manifest_index = archive->find(std::string(kManifestName));
  if (!manifest_index) return fail(AppError::invalid_input("不是有效的工程包（缺 manifest.json）"));
  auto manifest_entry = archive->open_entry(*manifest_index);
  if (!manifest_entry) return fail(AppError::invalid_input("不是有效的工程包（缺 manifest.json）"));
  // Refused before a byte is inflated; read_all() below also stops at the declared size, which may lie.
  if (manifest_entry->declared_size() > limits.manifest_bytes) {
    return fail(AppError::invalid_input(
        fmt::format("工程包 manifest 解析失败: manifest.json 过大（{} 字节，上限 {} 字节）",
                    manifest_entry->declared_size(), limits.manifest_bytes)));
  }
  auto text = zip_archive::read_all(*manifest_entry, limits.manifest_bytes);
  if (!text) return fail(AppError::invalid_input("工程包 manifest 解析失败: " + text.error()));
  auto parsed = read_manifest(*text, limits.manifest_values);
  text->clear();
  text->shrink_to_fit();
  if (!parsed) return fail(AppError::invalid_input("工程包 manifest 解析失败: " + parsed.error()));
  ProjectPackage& pkg = *parsed;
  if (pkg.format != kPackageFormat) return fail(AppError::invalid_input("不是 TessalyAI漫剧创作 工程包"));
  const Project& pp = pkg.project;

  // Which records will be written, and so which media they take, follows from the manifest alone: the
  // copies are made first, without the database, and the rows are then written in one transaction.
  std::unordered_set<std::int64_t> chapter_set;
  for (const Chapter& c : pkg.chapters) chapter_set.insert(c.id);
  std::unordered_set<std::int64_t> shot_set;
  for (const StoryboardShot& s : pkg.storyboard_shots) {
    if (chapter_set.contains(s.chapter_id)) shot_set.insert(s.id);
  }
  std::optional<std::string> cover_copy;
  std::vector<std::optional<std::string>> character_copies(pkg.characters.size());
  std::vector<std::optional<std::string>> shot_copies(pkg.storyboard_shots.size());
  std::vector<std::optional<std::string>> media_task_copies(pkg.media_tasks.size());
  std::vector<std::optional<std::string>> film_task_copies(pkg.film_tasks.size());
  struct Slot {
    const std::string* stored;
    std::optional<std::string>* copy;
  };
  // In the order the copies are numbered: cover, reference pictures, shot pictures, task results.
  std::vector<Slot> slots;
  auto plan = [&](const std::optional<std::string>& stored, std::optional<std::string>& copy) {
    if (stored && !utf8::is_blank(*stored)) slots.push_back({&*stored, &copy});
  };
  plan(pp.cover_path, cover_copy);
  for (std::size_t i = 0; i < pkg.characters.size(); ++i) {
    plan(pkg.characters[i].ref_image_path, character_copies[i]);
  }
  for (std::size_t i = 0; i < pkg.storyboard_shots.size(); ++i) {
    if (chapter_set.contains(pkg.storyboard_shots[i].chapter_id)) {
      plan(pkg.storyboard_shots[i].image_path, shot_copies[i]);
    }
  }
  for (std::size_t i = 0; i < pkg.media_tasks.size(); ++i) {
    if (shot_set.contains(pkg.media_tasks[i].shot_id))
      plan(pkg.media_tasks[i].result_path, media_task_copies[i]);
  }
  for (std::size_t i = 0; i < pkg.film_tasks.size(); ++i) {
    if (chapter_set.contains(pkg.film_tasks[i].chapter_id)) {
      plan(pkg.film_tasks[i].result_path, film_task_copies[i]);
    }
  }

  std::error_code size_ec;
  const std::uint64_t archive_size = std::filesystem::file_size(src, size_ec);
  const std::uint64_t allowance = (size_ec ? 0 : archive_size) * limits.media_factor + limits.media_slack;
  // The whole budget is checked on the sizes the entries declare before anything is copied, so a package
  // that breaks it is refused with nothing written.
  {
    std::uint64_t left = allowance;
    for (const Slot& slot : slots) {
      const std::string entry_name = media_entry_name(*slot.stored);
      auto index = archive->find(entry_name);
      if (!index) continue;
      auto info = archive->info(*index);
      if (!info) continue;
      if (info->size > zip_archive::kMaxPlainEntrySize || info->size > left) {
        return fail(media_too_large(entry_name, info->size));
      }
      left -= info->size;
    }
  }

  // Copies go to a private folder under imported_media and move to the work's folder once its rows are in.
  const std::filesystem::path media_root = data_dir / kImportedMedia;
  std::filesystem::path staging;
  if (!slots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(media_root, ec);
    std::string tmpl = (media_root / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) staging = tmpl;  // else every copy fails to be written: rows without media
  }
  struct Cleanup {
    const std::filesystem::path& dir;
    ~Cleanup() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  } cleanup{staging};

  MediaBudget budget{allowance};
  std::uint64_t seq = 0;
  for (const Slot& slot : slots) {
    auto copy = extract_package_media(*archive, *slot.stored, staging, seq, budget);
    if (!copy) return fail(copy.error());
    *slot.copy = std::move(*copy);
  }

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

  PackageImportResult result;
  result.title = pp.title;
  result.media = static_cast<std::int64_t>(seq);

  // One transaction: a failure anywhere leaves no trace of the work (no project, no half of its chapters).
  auto stored = state.db.transaction([&]() -> Status {
    auto new_id = insert_project(state.db, pin);
    if (!new_id) return fail(new_id.error());
    const std::int64_t pid = *new_id;
    result.project_id = pid;
    const std::string prefix = fmt::format("{}/{}/", kImportedMedia, pid);
    if (!staging.empty()) {
      const std::string owner = std::to_string(pid);
      const int fd = ::open((staging / kStagingOwner).c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      const bool written =
          fd >= 0 && user_file::write_all(fd, owner.data(), owner.size()) && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!written) return fail(AppError::from_errno(errno ? errno : EIO));
    }
    auto rel = [&](const std::optional<std::string>& copy) -> std::optional<std::string> {
      if (!copy) return std::nullopt;
      return prefix + *copy;
    };

    if (cover_copy) {
      if (auto r = store_project_cover_path(state.db, pid, *rel(cover_copy)); !r) return fail(r.error());
    }

    std::unordered_map<std::int64_t, std::int64_t> chapter_ids;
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

    for (std::size_t i = 0; i < pkg.characters.size(); ++i) {
      const Character& c = pkg.characters[i];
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
      if (auto ref = rel(character_copies[i])) {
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

    std::unordered_map<std::int64_t, std::int64_t> shot_ids;
    for (std::size_t i = 0; i < pkg.storyboard_shots.size(); ++i) {
      const StoryboardShot& s = pkg.storyboard_shots[i];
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
      if (auto r = set_shot_image(state.db, *id, rel(shot_copies[i]), s.status, s.seed); !r)
        return fail(r.error());
      ++result.shots;
    }

    for (std::size_t i = 0; i < pkg.media_tasks.size(); ++i) {
      const MediaTask& t = pkg.media_tasks[i];
      auto shot = shot_ids.find(t.shot_id);
      if (shot == shot_ids.end()) continue;
      auto id = insert_media_task(state.db, shot->second, t.kind, std::nullopt);
      if (!id) return fail(id.error());
      if (auto copy = rel(media_task_copies[i])) {
        if (auto r = mark_media_task_done(state.db, *id, *copy); !r) return fail(r.error());
      }
    }

    for (std::size_t i = 0; i < pkg.film_tasks.size(); ++i) {
      const FilmTask& f = pkg.film_tasks[i];
      auto chapter = chapter_ids.find(f.chapter_id);
      if (chapter == chapter_ids.end()) continue;
      auto id = insert_film_task(state.db, pid, chapter->second);
      if (!id) return fail(id.error());
      if (auto copy = rel(film_task_copies[i])) {
        if (auto r = mark_film_task_done(state.db, *id, *copy); !r) return fail(r.error());
      }
    }
    return {};
  });
  if (!stored) return fail(stored.error());
  if (!staging.empty()) publish_media(staging, media_root / std::to_string(result.project_id));
  return result;
}

std::size_t finish_interrupted_imports(db::Database& db, const std::filesystem::path& data_dir) {
  const std::filesystem::path media_root = data_dir / kImportedMedia;
  std::size_t handled = 0;
  std::error_code ec;
  std::vector<std::filesystem::path> staged;
  for (std::filesystem::directory_iterator it(media_root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kStagingPrefix) && it->is_directory(ec) &&
        !it->is_symlink(ec))
      staged.push_back(it->path());
  }
  for (const auto& staging : staged) {
    std::optional<std::int64_t> owner;
    if (auto text = user_file::read_all(staging / kStagingOwner, 64)) {
      std::int64_t id = 0;
      const auto [end, err] = std::from_chars(text->data(), text->data() + text->size(), id);
      if (err == std::errc() && end == text->data() + text->size() && id > 0) owner = id;
    }
    // The work's rows were committed (soft-deleted or not): its copies go where the rows point.
    bool committed = false;
    if (owner) {
      auto found = project_row_exists(db, *owner);
      committed = found && *found;
    }
    if (committed) publish_media(staging, media_root / std::to_string(*owner));
    std::filesystem::remove_all(staging, ec);
    ++handled;
  }
  return handled;
}

}  // namespace tz::io
