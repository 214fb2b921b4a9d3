/*
 * Turns one stored work into a single file: a zip with the joined text and a JSON story bible,
 * Markdown, or plain text. export_novel hands a temporary path to write_novel, which loads the
 * work and its chapters and branches on the format. The zip branch gathers the bible through the
 * three *_to_json functions and takes titles and contents as stored. The other branch passes each
 * chapter through normalize_title and strip_ai_marks as the options ask, then writes the whole
 * text at once. Database reads come before any output, so a failed read ends the export early.
 */
#include "services/io/novel_export.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/project_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/zip_archive.hpp"
#include "services/app_state.hpp"
#include "services/bible/story_bible.hpp"
#include "shared/export_file.hpp"
#include "shared/json_optional.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/text_lines.hpp"
#include "shared/utf8.hpp"

namespace tz::io {

namespace {

using SJson = nlohmann::json;  // keys in byte order

// One chapter as it will be printed, after the options have been applied; word_count belongs to
// this content, not to the stored one.
struct ExportChapter {
  std::string title;
  std::string content;
  std::uint64_t word_count = 0;
};

// Compares bytes, which is enough for UTF-8: a whole encoded character cannot match in the middle
// of another. An empty list gives false.
bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (s.find(n) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::expected<ExportOptions, std::string> read_export_options(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "ExportOptions", {"normalize_titles", "append_word_count", "strip_ai_marks"});
  ExportOptions o;
  // Absent is false; a present key must hold a boolean (null included is refused).
  o.normalize_titles = r.def<bool>("normalize_titles", false);
  o.append_word_count = r.def<bool>("append_word_count", false);
  o.strip_ai_marks = r.def<bool>("strip_ai_marks", false);
  // The reads above return plain values, so a refused one can only reach the caller through
  // finish().
  return r.finish(o);
}

SJson characters_to_json(const std::vector<Character>& items) {
  // Starts as an array, not a default value, so that a work without characters gives [] and not
  // null.
  SJson a = SJson::array();
  for (const Character& c : items) {
    SJson o = SJson::object();
    o["id"] = c.id;
    o["project_id"] = c.project_id;
    o["name"] = c.name;
    o["role"] = c.role;
    o["one_liner"] = c.one_liner;
    o["appearance"] = c.appearance;
    o["personality"] = c.personality;
    o["relations"] = c.relations;
    o["traits"] = c.traits;
    o["notes"] = c.notes;
    // An absent optional becomes null, so the key is present in every object.
    o["ref_image_path"] = json::or_null<SJson>(c.ref_image_path);
    o["seed"] = json::or_null<SJson>(c.seed);
    o["lora_tag"] = json::or_null<SJson>(c.lora_tag);
    o["image_prompt"] = c.image_prompt;
    o["voice_id"] = c.voice_id;
    o["voice_style"] = c.voice_style;
    o["created_at"] = c.created_at;
    o["updated_at"] = c.updated_at;
    a.push_back(std::move(o));
  }
  return a;
}

SJson worldbuilding_to_json(const std::vector<Worldbuilding>& items) {
  SJson a = SJson::array();
  for (const Worldbuilding& w : items) {
    SJson o = SJson::object();
    o["id"] = w.id;
    o["project_id"] = w.project_id;
    o["category"] = w.category;
    o["term"] = w.term;
    o["description"] = w.description;
    o["created_at"] = w.created_at;
    o["updated_at"] = w.updated_at;
    a.push_back(std::move(o));
  }
  return a;
}

SJson timeline_to_json(const std::vector<Timeline>& items) {
  SJson a = SJson::array();
  for (const Timeline& t : items) {
    SJson o = SJson::object();
    o["id"] = t.id;
    o["project_id"] = t.project_id;
    o["time_label"] = t.time_label;
    o["event"] = t.event;
    // Tests presence, not value: an id of 0 would be written as 0, and null means the event names
    // no chapter.
    o["related_chapter_id"] = t.related_chapter_id ? SJson(*t.related_chapter_id) : SJson(nullptr);
    o["order_index"] = t.order_index;
    o["created_at"] = t.created_at;
    o["updated_at"] = t.updated_at;
    a.push_back(std::move(o));
  }
  return a;
}

std::string normalize_title(std::string_view title, std::size_t position) {
  const std::string_view t = utf8::trim(title);
  if (t.starts_with("第") && contains_any(t, {"章", "卷", "回", "节"})) return std::string(t);
  // At position 3, " 风起 " becomes "第3章 风起"; a blank title still gets its number, with the space
  // after it.
  return fmt::format("第{}章 {}", position, t);
}

std::string strip_ai_marks(std::string_view content) {
  std::string text;
  text.reserve(content.size());
  // "**" first, then every backtick (a lone "*" stays).
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Pairs are taken from the left, so "***a" leaves "*a" and "****" leaves nothing. Bytes can be
    // dropped singly because "*" and the backtick are ASCII and never part of a longer UTF-8
    // character.
    if (content[i] == '*' && i + 1 < content.size() && content[i + 1] == '*') {
      ++i;
      continue;
    }
    text.push_back(content[i]);
  }
  std::erase(text, '`');

  std::string out;
  out.reserve(text.size());
  bool first = true;
  bool last_empty = false;
  for (std::string_view line : text::split_lines(text)) {
    // Marks are counted from the very start of the line and trimming comes after: "##> a" gives
    // "a", but "> # a" gives "# a", since the space ends the count.
    std::size_t marks = 0;
    while (marks < line.size() && (line[marks] == '#' || line[marks] == '>')) ++marks;
    const std::string_view kept = utf8::trim(line.substr(marks));
    if (kept.empty()) {
      // "a", three empty lines and "b" come out as "a", one empty line and "b": the first empty
      // line is kept and the next two are skipped.
      if (last_empty) continue;
      last_empty = true;
    } else {
      last_empty = false;
    }
    // The flag is needed because an empty first line leaves out empty too, and the line after it
    // must still get its break.
    if (!first) out.push_back('\n');
    out.append(kept);
    first = false;
  }
  // Removes the break that an empty line at the start or end of the chapter has left.
  return std::string(utf8::trim(out));
}

namespace {

// dest is the temporary path given by export_novel, not the user's file.
Status write_novel(AppState& state, std::int64_t project_id, const std::string& format,
                   const std::string& dest, const ExportOptions& options) {
  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  // Two levels: the outer result is a failed read, the empty optional inside it a work that does
  // not exist.
  if (!*project) return fail(AppError::not_found("作品不存在"));
  auto chapters = load_chapters(state.db, project_id);
  if (!chapters) return fail(chapters.error());

  if (format == "zip") {
    std::string body;
    for (const Chapter& c : *chapters) body += fmt::format("{}\n\n{}\n\n", c.title, c.content);
    // Loaded and printed to text before the archive is created, so a failure here leaves no
    // half-written zip.
    auto stored = load_story_bible(state.db, project_id);
    if (!stored) return fail(stored.error());
    SJson bible = SJson::object();
    bible["project"] =
        SJson{{"title", (*project)->title}, {"genre", (*project)->genre}, {"summary", (*project)->summary}};
    bible["characters"] = characters_to_json(stored->characters);
    bible["worldbuilding"] = worldbuilding_to_json(stored->worldbuilding);
    bible["timeline"] = timeline_to_json(stored->timeline);
    std::string bible_text = json::dump_pretty(bible);

    auto writer = zip_archive::Writer::create(dest);
    if (!writer) return fail(writer.error());
    // Taken once, so both entries carry the same time.
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    const zip_archive::EntryOptions opts{zip_archive::Method::Deflate, 6, now, 0644};
    if (auto r = writer->add_bytes("正文.txt", std::move(body), opts); !r) {
      return fail(AppError::custom("写入 zip 失败: " + r.error()));
    }
    if (auto r = writer->add_bytes("story-bible.json", std::move(bible_text), opts); !r) {
      return fail(AppError::custom("写入 zip 失败: " + r.error()));
    }
    if (auto r = writer->commit(); !r) {
      // Commit errors come in two kinds: I/O errors keep their own text and kind, others get the
      // zip message.
      if (r.error().io) return fail(AppError::io(r.error().text));
      return fail(AppError::custom("完成 zip 失败: " + r.error().text));
    }
    return {};
  }

  std::string text;
  if (format == "md") text = fmt::format("# {}\n\n", (*project)->title);
  std::size_t position = 0;
  for (const Chapter& c : *chapters) {
    // Counts every chapter in loaded order, including those whose titles stay: after "第一章 x", a
    // second chapter "风起" becomes "第2章 风起".
    ++position;
    ExportChapter e;
    e.title = options.normalize_titles ? normalize_title(c.title, position) : c.title;
    e.content = options.strip_ai_marks ? strip_ai_marks(c.content) : c.content;
    // Counted after stripping, so the number matches the text the reader gets; the title is not
    // included.
    e.word_count = count_words(e.content);
    if (format == "md") {
      text += fmt::format("## {}\n\n{}\n\n", e.title, e.content);
    } else {
      text += fmt::format("{}\n\n{}\n\n", e.title, e.content);
    }
    if (options.append_word_count) text += fmt::format("（本章 {} 字）\n\n", e.word_count);
  }
  return atomic_file::write(dest, text);
}

}  // namespace

Status export_novel(AppState& state, std::int64_t project_id, const std::string& format,
                    const std::string& dest, const ExportOptions& options) {
  // The lambda holds references to the arguments, so it must run before this call returns.
  return export_file::write(dest, export_file::Existing::Replace, [&](const std::filesystem::path& temp) {
    return write_novel(state, project_id, format, temp.string(), options);
  });
}

}  // namespace tz::io
