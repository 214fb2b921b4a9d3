// The project package archive: one "manifest.json" with the work's records, then one stored entry per media
// file under "media/". The manifest's value, its two-space printer and its strict reader live here; the
// export and the import meet only in this format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/film_task_store.hpp"
#include "database/media_task_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"

namespace tz::io {

inline constexpr std::string_view kPackageFormat = "marvento-project";
inline constexpr std::string_view kManifestName = "manifest.json";

struct ProjectPackage {
  std::string format;
  std::uint32_t version = 1;
  std::string exported_at;
  bool include_media = false;
  Project project;
  std::vector<Chapter> chapters;
  std::vector<Character> characters;
  std::vector<Worldbuilding> worldbuilding;
  std::vector<Timeline> timeline;
  std::vector<StoryboardShot> storyboard_shots;
  std::vector<MediaTask> media_tasks;
  std::vector<FilmTask> film_tasks;
};

// "media/" + the stored path with every backslash turned into "/"; nothing else changes.
std::string media_entry_name(std::string_view stored_path);

// Takes the manifest text piece by piece, in order; a failure ends the writing with that failure.
using TextSink = std::function<Status(std::string_view piece)>;
// The manifest text: two-space indentation, non-ASCII written raw, no line break after the last brace. It is
// handed to `sink` a few kilobytes at a time as each record is printed: a long work's manifest is never held
// whole, nor as one JSON tree.
Status write_manifest(const ProjectPackage& p, const TextSink& sink);
// Hands each chapter of a manifest to `print`, in order; the first failure ends the list.
using ChapterFeed = std::function<Status(const std::function<Status(const ChapterView&)>& print)>;
// The same text with the chapters taken from `chapters` (those of `p` are left out), so that they can come
// straight from the database as they are read.
Status write_manifest(const ProjectPackage& p, const ChapterFeed& chapters, const TextSink& sink);
// The same text whole.
std::string write_manifest(const ProjectPackage& p);
// A list of shots as the two-space JSON array of the manifest (also the storyboard JSON export).
std::string write_shots_json(std::span<const StoryboardShot> shots);

// Bytes one manifest may hold, the same for the export, which refuses to write a larger one, and for the
// import, which refuses to read one: every package the program writes reads back. The manifest carries every
// chapter's whole text; the longest web novels run to some 30 million characters (about 90 MB of UTF-8,
// with the line breaks escaped), and their outlines, summaries, story bible and storyboard fit beside them.
inline constexpr std::uint64_t kMaxManifestBytes = 256ull << 20;

// Values one manifest may hold. The tree costs up to some 75 bytes per value however short the text is, so
// this bounds the memory of any manifest under its byte cap (to about 150 MB). A chapter is 12 values and
// a shot about 30: the program's own export of 60,000 chapters holds 720,000.
inline constexpr std::size_t kMaxManifestValues = 2'000'000;

// The values (scalars, arrays and objects, as the reader counts them) of the manifest of `p` with
// `chapters` chapters printed in place of those of `p`.
std::uint64_t manifest_value_count(const ProjectPackage& p, std::uint64_t chapters);

// Reads a manifest text strictly; the error is the reader's detail with its position.
std::expected<ProjectPackage, std::string> read_manifest(std::string_view text,
                                                         std::size_t max_values = kMaxManifestValues);

}  // namespace tz::io
