#include "services/io/package_export.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "database/db.hpp"
#include "database/small_cache.hpp"
#include "platform/zip_archive.hpp"
#include "services/app_state.hpp"
#include "services/bible/story_bible.hpp"
#include "services/io/project_package.hpp"
#include "shared/anonymous_file.hpp"
#include "shared/data_paths.hpp"
#include "shared/export_file.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::io";

bool present(const std::optional<std::string>& s) {
  return s && !utf8::is_blank(*s);
}

}  // namespace

namespace {

Status write_package(AppState& state, const std::filesystem::path& data_dir, std::int64_t project_id,
                     const std::string& dest, bool include_media, const std::string& stamp,
                     const PackageExportLimits& limits) {
  // ---- collecting ----
  // Everything the manifest holds is read under one hold of the database, so the records are those of one
  // moment; the chapters, most of the manifest, are printed into it as their rows are read.
  std::optional<zip_archive::Writer> writer;
  std::vector<std::string> media;
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  auto collected = state.db.with([&](db::Connection& conn) -> Status {
    // The work's pages are read once: a few cache pages recycled, not a cache grown by the work's size.
    db::SmallCache small_cache(conn);
    auto project = load_project(state.db, project_id);
    if (!project) return fail(project.error());
    if (!*project) return fail(work_not_found(project_id));

    ProjectPackage pkg;
    pkg.format = std::string(kPackageFormat);
    pkg.version = 1;
    pkg.exported_at = stamp;
    pkg.include_media = include_media;
    pkg.project = std::move(**project);

    auto chapter_ids = load_chapter_ids(state.db, project_id);
    if (!chapter_ids) return fail(chapter_ids.error());
    auto bible = load_story_bible(state.db, project_id);
    if (!bible) return fail(bible.error());
    pkg.characters = std::move(bible->characters);
    pkg.worldbuilding = std::move(bible->worldbuilding);
    pkg.timeline = std::move(bible->timeline);

    // Shots, media tasks and films are read once for the whole work and handed out chapter by chapter, each
    // chapter's in its own order.
    auto shots = load_work_chapter_shots(state.db, project_id);
    if (!shots) return fail(shots.error());
    auto tasks = load_work_media_tasks(state.db, project_id);
    if (!tasks) return fail(tasks.error());
    auto films = load_work_film_tasks(state.db, project_id);
    if (!films) return fail(films.error());
    std::unordered_map<std::int64_t, std::vector<StoryboardShot>> shots_of;
    for (auto& s : *shots) shots_of[s.chapter_id].push_back(std::move(s));
    std::unordered_map<std::int64_t, std::vector<MediaTask>> tasks_of;
    for (auto& t : *tasks) {
      if (present(t.task.result_path)) tasks_of[t.chapter_id].push_back(std::move(t.task));
    }
    std::unordered_map<std::int64_t, std::vector<FilmTask>> films_of;
    for (auto& f : *films) {
      if (present(f.result_path)) films_of[f.chapter_id].push_back(std::move(f));
    }
    const auto take = [](auto& groups, std::int64_t chapter_id, auto& into) {
      auto it = groups.find(chapter_id);
      if (it == groups.end()) return;
      for (auto& item : it->second) into.push_back(std::move(item));
      groups.erase(it);
    };
    for (const std::int64_t id : *chapter_ids) {
      take(shots_of, id, pkg.storyboard_shots);
      take(tasks_of, id, pkg.media_tasks);
      take(films_of, id, pkg.film_tasks);
    }

    if (include_media) {
      if (pkg.project.cover_path) media.push_back(*pkg.project.cover_path);
      for (const auto& c : pkg.characters)
        if (c.ref_image_path) media.push_back(*c.ref_image_path);
      for (const auto& s : pkg.storyboard_shots)
        if (s.image_path) media.push_back(*s.image_path);
      for (const auto& t : pkg.media_tasks) media.push_back(*t.result_path);
      for (const auto& f : pkg.film_tasks) media.push_back(*f.result_path);
    }

    // A package its own import would refuse is never written: the limits are the import's.
    const std::uint64_t values = manifest_value_count(pkg, chapter_ids->size());
    if (values > limits.manifest_values) {
      return fail(AppError::invalid_input(
          fmt::format("作品的记录过多，无法导出为能再导入的工程包：manifest.json 将有 {} 个值，上限 {} 个",
                      values, limits.manifest_values)));
    }

    // ---- writing ----
    auto created = zip_archive::Writer::create(dest);
    if (!created) return fail(created.error());
    writer.emplace(std::move(*created));

    zip_archive::EntryOptions manifest_opts{zip_archive::Method::Deflate, 6, now, 0644};
    // The manifest is printed into a file without a name beside the archive, record by record, and the
    // archive reads it from there: a long work's manifest is never held in memory.
    std::filesystem::path folder = std::filesystem::path(dest).parent_path();
    if (folder.empty()) folder = ".";
    auto manifest_fd = anonymous_file::create(folder, "写入 manifest");
    if (!manifest_fd) return fail(manifest_fd.error());
    std::uint64_t manifest_size = 0;
    const ChapterFeed chapters = [&](const std::function<Status(const ChapterView&)>& print) {
      return for_each_chapter(state.db, project_id, print);
    };
    auto printed = write_manifest(pkg, chapters, [&](std::string_view piece) -> Status {
      manifest_size += piece.size();
      return anonymous_file::write_all(*manifest_fd, piece);
    });
    if (!printed) {
      ::close(*manifest_fd);
      return fail(printed.error());
    }
    if (manifest_size > limits.manifest_bytes) {
      ::close(*manifest_fd);
      return fail(AppError::invalid_input(
          fmt::format("作品过大，无法导出为能再导入的工程包：manifest.json 将有 {}，上限 {}",
                      user_file::human_size(manifest_size), user_file::human_size(limits.manifest_bytes))));
    }
    if (auto r =
            writer->add_descriptor(std::string(kManifestName), *manifest_fd, manifest_size, manifest_opts);
        !r) {
      return fail(AppError::custom("写入 manifest 失败: " + r.error()));
    }
    return {};
  });
  if (!collected) return collected;

  zip_archive::EntryOptions media_opts{zip_archive::Method::Store, 0, now, 0644};
  std::set<std::string> written, refused;
  for (const std::string& stored : media) {
    if (utf8::is_blank(stored) || written.contains(stored) || refused.contains(stored)) continue;
    // Stored paths come from imports, packages and MCP clients too: only media files ever travel, never
    // the key, the database or the logs.
    auto resolved = data_paths::resolve_media(data_dir, stored);
    if (!resolved) {
      if (resolved.error().is(AppError::Kind::InvalidInput)) {
        log_warn(kLogTarget, "工程包导出跳过媒体: " + resolved.error().text());
        refused.insert(stored);
      }
      continue;  // missing files are skipped without a word
    }
    const std::filesystem::path& file = *resolved;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // missing files are skipped
    // Entries are written without 64-bit size fields.
    if (static_cast<std::uint64_t>(st.st_size) > zip_archive::kMaxPlainEntrySize) {
      return fail(AppError::io("Large file option has not been set"));
    }
    // Opened now so an unreadable file is reported here (and a hard link to a file of the program's own is
    // refused before anything reads it); the data itself is streamed at commit.
    if (auto probe = user_file::open(file, user_file::kMediaMaxBytes); !probe) {
      if (probe.error().is(AppError::Kind::InvalidInput)) {
        log_warn(kLogTarget, "工程包导出跳过媒体: " + probe.error().text());
        refused.insert(stored);
        continue;
      }
      return fail(probe.error());
    }
    if (auto r = writer->add_file(media_entry_name(stored), file, static_cast<std::uint64_t>(st.st_size),
                                  media_opts);
        !r) {
      return fail(AppError::custom("写入媒体失败: " + r.error()));
    }
    written.insert(stored);
  }

  if (auto r = writer->commit(); !r) {
    if (r.error().io) return fail(AppError::io(r.error().text));
    return fail(AppError::custom("完成 zip 失败: " + r.error().text));
  }
  return {};
}

}  // namespace

PackageExportLimits default_package_export_limits() {
  return {kMaxManifestBytes, kMaxManifestValues};
}

Status export_project_package(AppState& state, const std::filesystem::path& data_dir, std::int64_t project_id,
                              const std::string& dest, bool include_media, const std::string& stamp,
                              const PackageExportLimits& limits) {
  return export_file::write(dest, export_file::Existing::Replace, [&](const std::filesystem::path& temp) {
    return write_package(state, data_dir, project_id, temp.string(), include_media, stamp, limits);
  });
}

}  // namespace tz::io
