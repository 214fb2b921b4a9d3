/*
 * Previews and imports novels in bulk, one work per text file or per folder of chapter files. The
 * preview collects warnings in units and writes nothing, while the import reads each source again,
 * so nothing has to be kept between the two calls. Both share the same readers and splitters but
 * treat failure differently: a preview unit keeps whatever could be read, an import item fails as
 * a whole. Each item reads its files before its database transaction opens, and its cover is
 * handled only after the commit.
 */
#include "services/io/batch_import.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_import.hpp"
#include "services/bible/bible_sections.hpp"
#include "services/io/text_decode.hpp"
#include "services/io/work_folder.hpp"
#include "services/project/project_media.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace fs = std::filesystem;
using Value = nlohmann::ordered_json;

namespace {

constexpr const char* kUnnamed = "未命名";
constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::io";

// A block too large to be read is left in the text, which is imported as the novel's.
std::string oversized_warning(std::size_t bytes) {
  // The preview shows this text as the unit's warning; the import only logs it and carries on.
  return "front-matter 已忽略：" + front_matter_too_large_text(bytes) + "，全文按正文导入";
}

// Only `source` must be given. The reads return plain values, so a wrong or missing field surfaces
// at finish(), which answers the item or the error text.
std::expected<BatchImportItem, std::string> read_item(const Value& v) {
  json::ObjectReader r(v, "BatchImportItem", {"source", "title", "genre", "summary"});
  BatchImportItem item;
  item.source = r.req<std::string>("source");
  item.title = r.def<std::string>("title");
  item.genre = r.def<std::string>("genre");
  item.summary = r.def<std::string>("summary");
  return r.finish(std::move(item));
}

// Uses the metadata title only when trim_to_option yields one; otherwise the name taken from the
// path stands.
std::string title_or(const std::optional<NovelMeta>& meta, std::string fallback) {
  if (meta) {
    if (auto t = trim_to_option(meta->title)) return *t;
  }
  return fallback;
}

// The folders that are works: the chosen folder itself when it holds chapters, else its direct subfolders
// that do, in path order.
std::vector<fs::path> work_folders(const fs::path& chosen) {
  // A chosen folder with chapters of its own is the only work: its subfolders are then not looked
  // at.
  if (dir_has_chapter_md(chosen)) return {chosen};
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(chosen, ec);
  // The error_code form keeps an unreadable folder from throwing; it yields no works, hence no
  // preview unit.
  if (ec) return out;
  while (auto sub = next_subdirectory(it)) {
    if (dir_has_chapter_md(*sub)) out.push_back(chosen / sub->filename());
  }
  // Directory iteration has no defined order, so without the sort the preview could list works
  // differently from run to run.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Each step that fails leaves its mark in `warning` and the unit is still returned, so one bad
// file does not end the whole preview.
BatchImportUnit preview_file(const std::string& source, std::string_view rule,
                             const std::optional<std::string>& custom) {
  BatchImportUnit u;
  u.source = source;
  const std::string fallback = path_stem_text(fs::path(source)).value_or(kUnnamed);
  // Set before the file is read, so the early return below still carries a usable title.
  u.suggested_title = fallback;
  auto text = read_text_file_auto(source);
  if (!text) {
    u.warning = "读取失败: " + text.error().display();
    return u;
  }
  std::string body;
  if (auto split = split_front_matter(*text)) {
    u.meta = std::move(split->meta);
    body = std::move(split->body);
    if (split->oversized_block) u.warning = oversized_warning(split->oversized_block);
  } else {
    // Broken YAML drops the metadata but the whole text, block included, is still cut into
    // chapters. read_work is stricter and fails the item on the same error.
    u.warning = "front-matter 已忽略：" + split.error().display();
    body = std::move(*text);
  }
  // A rule that fails, such as a custom pattern that does not compile, leaves the list empty and
  // ends in the general warning below.
  if (auto pieces = split_chapters(body, rule, custom)) u.chapters = preview_pieces(*pieces);
  // An earlier warning is kept, since it says more about the cause than this one.
  if (u.chapters.empty() && u.warning.empty()) u.warning = "未能切分出章节";
  u.suggested_title = title_or(u.meta, fallback);
  u.has_front_matter = u.meta.has_value();
  return u;
}

// Folder counterpart of preview_file: chapters come one per md file, so no split rule is involved.
BatchImportUnit preview_folder(const fs::path& dir) {
  BatchImportUnit u;
  u.source = dir.string();
  const std::string fallback = path_name_text(dir).value_or(kUnnamed);
  u.suggested_title = fallback;
  auto meta = load_folder_meta(dir);
  if (!meta) {
    u.warning = "元数据解析失败：" + meta.error().display();
    return u;
  }
  u.meta = std::move(*meta);
  for (const fs::path& file : list_chapter_md_files(dir)) {
    auto ch = read_markdown_chapter(file);
    // The preview passes over a chapter it cannot read; read_work fails the whole item instead, so
    // no work is stored with a gap.
    if (!ch) continue;
    u.chapters.push_back({ch->first, count_words(ch->second)});
  }
  if (u.chapters.empty()) u.warning = "目录下未找到章节 md";
  u.suggested_title = title_or(u.meta, fallback);
  u.has_front_matter = u.meta.has_value();
  return u;
}

// One source fully read into memory, before anything is written to the database.
struct ReadWork {
  std::optional<NovelMeta> meta;
  std::vector<ChapterPiece> chapters;
};

// Reads a source for import in either mode. The first problem ends it with an error, which
// batch_import records for that item.
Result<ReadWork> read_work(const BatchImportRequest& req, const std::string& source) {
  // The source string comes from the request, so it is checked before any file access.
  if (auto ok = user_file::check_path(source); !ok) return fail(std::move(ok.error()));
  ReadWork w;
  if (req.mode == ImportMode::Folder) {
    auto meta = load_folder_meta(source);
    if (!meta) return fail(std::move(meta.error()));
    w.meta = std::move(*meta);
    for (const fs::path& file : list_chapter_md_files(source)) {
      auto ch = read_markdown_chapter(file);
      if (!ch) return fail(std::move(ch.error()));
      w.chapters.push_back({std::move(ch->first), std::move(ch->second)});
    }
    return w;
  }
  auto text = read_text_file_auto(source);
  if (!text) return fail(std::move(text.error()));
  auto split = split_front_matter(*text);
  if (!split) return fail(std::move(split.error()));
  if (split->oversized_block) {
    log_warn(kLogTarget, fmt::format("批量导入 {}：{}", utf8::to_valid_lossy(source),
                                     oversized_warning(split->oversized_block)));
  }
  text->clear();
  w.meta = std::move(split->meta);
  // The pieces own their titles and texts, so they stay valid after `split` and its body are gone.
  auto pieces = split_chapters(split->body, req.rule, req.custom_regex);
  if (!pieces) return fail(std::move(pieces.error()));
  w.chapters = std::move(*pieces);
  return w;
}

// Title of last resort. A folder keeps its full name, because taking the stem would turn "book.v2"
// into "book". If the folder test fails, the source is treated as a file.
std::string fallback_title(const std::string& source) {
  std::error_code ec;
  const fs::path p(source);
  auto name = fs::is_directory(p, ec) ? path_name_text(p) : path_stem_text(p);
  return name.value_or(kUnnamed);
}

// The text given with the item wins over the metadata, and nullopt means neither has one. The
// member pointer lets title, genre and summary share this rule.
std::optional<std::string> item_or_meta(const std::string& given, const std::optional<NovelMeta>& meta,
                                        std::string NovelMeta::*field) {
  if (auto t = trim_to_option(given)) return t;
  if (meta) return trim_to_option((*meta).*field);
  return std::nullopt;
}

Result<BatchImportOne> import_one(AppState& state, const BatchImportRequest& req,
                                  const BatchImportItem& item) {
  // All reading happens ahead of the transaction, so an unreadable source or a failed split leaves
  // the database untouched.
  auto work = read_work(req, item.source);
  if (!work) return fail(std::move(work.error()));
  if (work->chapters.empty()) return fail(AppError::invalid_input("未能切分出任何章节"));
  const std::optional<NovelMeta>& meta = work->meta;

  ProjectInput in;
  in.title = item_or_meta(item.title, meta, &NovelMeta::title).value_or(fallback_title(item.source));
  in.genre = item_or_meta(item.genre, meta, &NovelMeta::genre);
  in.summary = item_or_meta(item.summary, meta, &NovelMeta::summary);
  // A request item has no status field, so each imported work gets this one.
  in.status = "已完结";

  BatchImportOne one;
  one.source = item.source;
  one.title = in.title;
  // The work, its chapters and its story bible commit together: a failure, or the program killed halfway,
  // leaves the whole work or nothing (never a work without chapters).
  auto stored = state.db.transaction([&]() -> Status {
    auto id = insert_project(state.db, in);
    if (!id) return fail(std::move(id.error()));
    // Filled inside the transaction but read only after `stored` is known to be good, so a
    // rolled-back id does not get out.
    one.project_id = *id;
    auto chapters = store_imported_chapters(state, *id, work->chapters);
    if (!chapters) return fail(std::move(chapters.error()));
    one.chapters = static_cast<std::int64_t>(*chapters);
    // With all three lists empty the story bible is not touched and the counts in `one` stay 0.
    if (meta && (!meta->characters.empty() || !meta->worldbuilding.empty() || !meta->timeline.empty())) {
      SettingDraft draft{meta->characters, meta->worldbuilding, meta->timeline};
      auto seeded = add_bible_from_draft(state, *id, draft);
      if (!seeded) return fail(std::move(seeded.error()));
      one.characters = seeded->characters;
      one.worldbuilding = seeded->worldbuilding;
      one.timeline = seeded->timeline;
    }
    return {};
  });
  if (!stored) return fail(std::move(stored.error()));
  const std::int64_t id = one.project_id;
  // The cover is a picture beside the novel, copied in like a picked one; a name that is not one is only
  // reported, the work stays.
  if (auto cover = meta ? trim_to_option(meta->cover) : std::nullopt) {
    // The cover name is resolved against the folder itself in folder mode, and against the file's
    // parent in file mode: for "novels/a.txt" the base is "novels".
    const fs::path base =
        req.mode == ImportMode::Folder ? fs::path(item.source) : fs::path(item.source).parent_path();
    // Runs after the commit, so a failing picture cannot undo the stored work.
    if (auto r = import_named_cover(state, state.data_dir, id, base, *cover); !r) {
      log_warn(kLogTarget, fmt::format("批量导入 {}: 封面未导入: {}", utf8::to_valid_lossy(item.source),
                                       r.error().display()));
    }
  }
  return one;
}

}  // namespace

std::expected<ImportMode, std::string> read_import_mode(const Value& v) {
  auto i = json::read_variant(v, {"file", "folder"});
  if (!i) return std::unexpected(std::move(i.error()));
  // The number is the position in the name list above, so reordering that list would swap the
  // modes.
  return *i == 0 ? ImportMode::File : ImportMode::Folder;
}

// Only `items` is required. A missing `mode` means file mode, and `custom_regex` stays optional so
// that an absent pattern can be told from an empty one.
std::expected<BatchImportRequest, std::string> read_batch_import_request(const Value& v) {
  json::ObjectReader r(v, "BatchImportRequest", {"mode", "rule", "custom_regex", "items"});
  BatchImportRequest req;
  req.mode = r.def<ImportMode>("mode", ImportMode::File, read_import_mode);
  req.rule = r.def<std::string>("rule");
  req.custom_regex = r.opt<std::string>("custom_regex");
  req.items = r.req<std::vector<BatchImportItem>>("items", json::list_of<BatchImportItem>(read_item));
  return r.finish(std::move(req));
}

void to_json(Value& j, const BatchImportUnit& u) {
  j = Value::object();
  j["source"] = u.source;
  j["suggested_title"] = u.suggested_title;
  // Written as null when there is no metadata, so the key is present in both cases.
  j["meta"] = u.meta ? Value(*u.meta) : Value(nullptr);
  j["chapters"] = u.chapters;
  j["has_front_matter"] = u.has_front_matter;
  j["warning"] = u.warning;
}

void to_json(Value& j, const BatchImportOne& o) {
  j = Value::object();
  j["source"] = o.source;
  j["project_id"] = o.project_id;
  j["title"] = o.title;
  j["chapters"] = o.chapters;
  // Here the three sections are counts; the JSON of NovelMeta passes its seed lists through the
  // same helper.
  put_bible_sections(j, o.characters, o.worldbuilding, o.timeline);
}

void to_json(Value& j, const BatchImportFail& f) {
  j = Value::object();
  j["source"] = f.source;
  j["title"] = f.title;
  j["error"] = f.error;
}

void to_json(Value& j, const BatchImportResult& r) {
  j = Value::object();
  j["created"] = r.created;
  j["failed"] = r.failed;
}

// Units follow the order of `paths`. In folder mode one path may give none, one or several units.
std::vector<BatchImportUnit> batch_import_preview(const std::vector<std::string>& paths, ImportMode mode,
                                                  std::string_view rule,
                                                  const std::optional<std::string>& custom) {
  std::vector<BatchImportUnit> units;
  for (const std::string& p : paths) {
    if (mode == ImportMode::File) {
      units.push_back(preview_file(p, rule, custom));
      continue;
    }
    for (const fs::path& dir : work_folders(fs::path(p))) units.push_back(preview_folder(dir));
  }
  return units;
}

// Items run one after another, each with its own transaction, so a failing item leaves the works
// created before it in place.
BatchImportResult batch_import(AppState& state, const BatchImportRequest& req) {
  BatchImportResult out;
  for (const BatchImportItem& item : req.items) {
    auto one = import_one(state, req, item);
    if (one) {
      out.created.push_back(std::move(*one));
    } else {
      // This is the title as requested, which may be empty, not the one import_one would have
      // settled on.
      out.failed.push_back({item.source, item.title, one.error().display()});
    }
  }
  return out;
}

}  // namespace tz::io
