#include "services/io/project_package.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#include "services/bible/bible_sections.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"

namespace tz::io {

namespace {

using OJson = nlohmann::ordered_json;
using json::ObjectReader;
using json::Read;

// Prints the manifest into pieces handed to a sink. Each record is printed on its own through the JSON
// library's two-space printer and indented to its depth, which gives the bytes the printer would give for the
// whole manifest as one tree, without building that tree.
class ManifestPrinter {
 public:
  explicit ManifestPrinter(const TextSink& sink) : sink_(sink) {}

  // The opening of an object member at the top level: `"key": `.
  void key(std::string_view name) {
    buf_ += members_++ == 0 ? "\n  " : ",\n  ";
    buf_ += json::dump(OJson(std::string(name)));
    buf_ += ": ";
  }
  // A value printed as the two-space printer prints it `indent` spaces deep, straight into the piece.
  void value(const OJson& v, std::size_t indent) {
    nlohmann::detail::serializer<OJson> printer(nlohmann::detail::output_adapter<char>(buf_), ' ',
                                                nlohmann::json::error_handler_t::replace);
    printer.dump(v, true, false, 2, static_cast<unsigned int>(indent));
  }
  // A list as the printer writes it at `indent`: "[]" when empty, else one element per line.
  template <class T>
  Status list(std::span<const T> items, std::size_t indent) {
    if (items.empty()) {
      buf_ += "[]";
      return {};
    }
    buf_ += '[';
    bool first = true;
    for (const T& item : items) {
      buf_ += first ? "\n" : ",\n";
      first = false;
      buf_.append(indent + 2, ' ');
      value(OJson(item), indent + 2);
      if (auto s = flush_if_full(); !s) return s;
    }
    buf_ += '\n';
    buf_.append(indent, ' ');
    buf_ += ']';
    return {};
  }
  // The chapters member, each chapter printed as its JSON form is printed, straight from its columns: the
  // forms are never built, and `feed` may hand the chapters over as it reads them.
  Status chapter_list(const ChapterFeed& feed) {
    key("chapters");
    buf_ += '[';
    bool first = true;
    auto fed = feed([&](const ChapterView& c) -> Status {
      buf_ += first ? "\n    " : ",\n    ";
      first = false;
      chapter(c);
      return flush_if_full();
    });
    if (!fed) return fed;
    buf_ += first ? "]" : "\n  ]";
    return {};
  }
  template <class T>
  Status member_list(std::string_view name, const std::vector<T>& items) {
    key(name);
    return list(std::span<const T>(items), 2);
  }
  void begin_object() { buf_ += '{'; }
  // Closes the top-level object and hands over what is left.
  Status end_object() {
    buf_ += members_ == 0 ? "}" : "\n}";
    return flush();
  }
  Status flush() {
    if (buf_.empty()) return {};
    auto s = sink_(buf_);
    buf_.clear();
    return s;
  }

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  // One chapter object, four spaces deep in the list, members six deep, in the order of its JSON form.
  void chapter(const ChapterView& c) {
    bool first = true;
    const auto name = [&](std::string_view key) {
      buf_ += first ? "{\n      \"" : ",\n      \"";
      first = false;
      buf_ += key;
      buf_ += "\": ";
    };
    const auto text = [&](std::string_view key, std::string_view v) {
      name(key);
      json::append_string(buf_, v);
    };
    const auto number = [&](std::string_view key, std::int64_t v) {
      name(key);
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
      buf_.append(digits, end);
    };
    number("id", c.id);
    number("project_id", c.project_id);
    text("volume", c.volume);
    text("title", c.title);
    text("content", c.content);
    number("word_count", c.word_count);
    number("order_index", c.order_index);
    text("outline", c.outline);
    text("summary", c.summary);
    text("created_at", c.created_at);
    text("updated_at", c.updated_at);
    buf_ += "\n    }";
  }
  Status flush_if_full() { return buf_.size() >= kPieceBytes ? flush() : Status{}; }

  const TextSink& sink_;
  std::string buf_;
  std::size_t members_ = 0;
};

// The story-bible sections of the manifest, written through the shared order of those sections: each
// assignment prints one member.
class BibleMembers {
 public:
  explicit BibleMembers(ManifestPrinter& p) : p_(p) {}
  struct Member {
    BibleMembers& m;
    const char* name;
    template <class T>
    void operator=(const std::vector<T>& items) {
      if (m.status_) m.status_ = m.p_.member_list(name, items);
    }
  };
  Member operator[](const char* name) { return Member{*this, name}; }
  Status status() const { return status_; }

 private:
  ManifestPrinter& p_;
  Status status_;
};

Read<Project> read_project(const json::Value& v) {
  ObjectReader r(v, "Project",
                 {"id", "title", "genre", "summary", "word_goal", "status", "cover_path", "art_style",
                  "style_prompt", "style_sample", "bgm_path", "bgm_volume", "content_type", "word_count",
                  "chapter_count", "created_at", "updated_at"});
  Project p;
  p.id = r.req<std::int64_t>("id");
  p.title = r.req<std::string>("title");
  p.genre = r.req<std::string>("genre");
  p.summary = r.req<std::string>("summary");
  p.word_goal = r.req<std::int64_t>("word_goal");
  p.status = r.req<std::string>("status");
  p.cover_path = r.opt<std::string>("cover_path");
  p.art_style = r.req<std::string>("art_style");
  p.style_prompt = r.req<std::string>("style_prompt");
  p.style_sample = r.req<std::string>("style_sample");
  p.bgm_path = r.opt<std::string>("bgm_path");
  p.bgm_volume = r.req<double>("bgm_volume");
  p.content_type = r.req<std::string>("content_type");
  p.word_count = r.req<std::int64_t>("word_count");
  p.chapter_count = r.req<std::int64_t>("chapter_count");
  p.created_at = r.req<std::string>("created_at");
  p.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(p));
}

Read<Worldbuilding> read_worldbuilding(const json::Value& v) {
  ObjectReader r(v, "Worldbuilding",
                 {"id", "project_id", "category", "term", "description", "created_at", "updated_at"});
  Worldbuilding w;
  w.id = r.req<std::int64_t>("id");
  w.project_id = r.req<std::int64_t>("project_id");
  w.category = r.req<std::string>("category");
  w.term = r.req<std::string>("term");
  w.description = r.req<std::string>("description");
  w.created_at = r.req<std::string>("created_at");
  w.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(w));
}

Read<Timeline> read_timeline(const json::Value& v) {
  ObjectReader r(v, "Timeline",
                 {"id", "project_id", "time_label", "event", "related_chapter_id", "order_index",
                  "created_at", "updated_at"});
  Timeline t;
  t.id = r.req<std::int64_t>("id");
  t.project_id = r.req<std::int64_t>("project_id");
  t.time_label = r.req<std::string>("time_label");
  t.event = r.req<std::string>("event");
  t.related_chapter_id = r.opt<std::int64_t>("related_chapter_id");
  t.order_index = r.req<std::int64_t>("order_index");
  t.created_at = r.req<std::string>("created_at");
  t.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(t));
}

Read<MediaTask> read_media_task(const json::Value& v) {
  ObjectReader r(v, "MediaTask",
                 {"id", "shot_id", "kind", "provider_id", "external_task_id", "status", "result_path",
                  "error", "created_at", "updated_at"});
  MediaTask t;
  t.id = r.req<std::int64_t>("id");
  t.shot_id = r.req<std::int64_t>("shot_id");
  t.kind = r.req<std::string>("kind");
  t.provider_id = r.opt<std::int64_t>("provider_id");
  t.external_task_id = r.opt<std::string>("external_task_id");
  t.status = r.req<std::string>("status");
  t.result_path = r.opt<std::string>("result_path");
  t.error = r.opt<std::string>("error");
  t.created_at = r.req<std::string>("created_at");
  t.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(t));
}

Read<FilmTask> read_film_task(const json::Value& v) {
  ObjectReader r(
      v, "FilmTask",
      {"id", "project_id", "chapter_id", "status", "result_path", "error", "created_at", "updated_at"});
  FilmTask t;
  t.id = r.req<std::int64_t>("id");
  t.project_id = r.req<std::int64_t>("project_id");
  t.chapter_id = r.req<std::int64_t>("chapter_id");
  t.status = r.req<std::string>("status");
  t.result_path = r.opt<std::string>("result_path");
  t.error = r.opt<std::string>("error");
  t.created_at = r.req<std::string>("created_at");
  t.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(t));
}

// A chapter record whose text is moved out of the manifest's tree rather than copied: the texts are most of
// a manifest, and the tree, parsed for this reading alone, is thrown away after it. The record reader still
// checks the member as it stands (a string, now empty) and everything else.
Read<Chapter> take_chapter(const json::Value& v) {
  std::string text;
  if (v.is_object()) {
    auto it = v.find("content");
    if (it != v.end() && it->is_string()) {
      text = std::move(const_cast<std::string&>(it->get_ref<const std::string&>()));
    }
  }
  auto chapter = read_chapter(v);
  if (chapter) chapter->content = std::move(text);
  return chapter;
}

Read<ProjectPackage> read_package(const json::Value& v) {
  ObjectReader r(v, "ProjectPackage",
                 {"format", "version", "exported_at", "include_media", "project", "chapters", "characters",
                  "worldbuilding", "timeline", "storyboard_shots", "media_tasks", "film_tasks"});
  ProjectPackage p;
  p.format = r.req<std::string>("format");
  p.version = r.req<std::uint32_t>("version");
  p.exported_at = r.def<std::string>("exported_at", "");
  p.include_media = r.def<bool>("include_media", false);
  p.project = r.req<Project>("project", read_project);
  p.chapters = r.def<std::vector<Chapter>>("chapters", {}, json::list_of<Chapter>(take_chapter));
  p.characters = r.def<std::vector<Character>>("characters", {}, json::list_of<Character>(read_character));
  p.worldbuilding = r.def<std::vector<Worldbuilding>>("worldbuilding", {},
                                                      json::list_of<Worldbuilding>(read_worldbuilding));
  p.timeline = r.def<std::vector<Timeline>>("timeline", {}, json::list_of<Timeline>(read_timeline));
  p.storyboard_shots = r.def<std::vector<StoryboardShot>>(
      "storyboard_shots", {}, json::list_of<StoryboardShot>(read_storyboard_shot));
  p.media_tasks = r.def<std::vector<MediaTask>>("media_tasks", {}, json::list_of<MediaTask>(read_media_task));
  p.film_tasks = r.def<std::vector<FilmTask>>("film_tasks", {}, json::list_of<FilmTask>(read_film_task));
  return r.finish(std::move(p));
}

}  // namespace

std::string media_entry_name(std::string_view stored_path) {
  std::string name = "media/";
  name.reserve(name.size() + stored_path.size());
  for (char c : stored_path) name.push_back(c == '\\' ? '/' : c);
  return name;
}

Status write_manifest(const ProjectPackage& p, const TextSink& sink) {
  return write_manifest(
      p,
      [&](const std::function<Status(const ChapterView&)>& print) -> Status {
        for (const Chapter& c : p.chapters) {
          if (auto s = print(view_of(c)); !s) return s;
        }
        return {};
      },
      sink);
}

Status write_manifest(const ProjectPackage& p, const ChapterFeed& chapters, const TextSink& sink) {
  ManifestPrinter out(sink);
  out.begin_object();
  out.key("format");
  out.value(OJson(p.format), 2);
  out.key("version");
  out.value(OJson(p.version), 2);
  out.key("exported_at");
  out.value(OJson(p.exported_at), 2);
  out.key("include_media");
  out.value(OJson(p.include_media), 2);
  out.key("project");
  out.value(OJson(p.project), 2);
  if (auto s = out.chapter_list(chapters); !s) return s;
  BibleMembers bible(out);
  put_bible_sections(bible, p.characters, p.worldbuilding, p.timeline);
  if (auto s = bible.status(); !s) return s;
  if (auto s = out.member_list("storyboard_shots", p.storyboard_shots); !s) return s;
  if (auto s = out.member_list("media_tasks", p.media_tasks); !s) return s;
  if (auto s = out.member_list("film_tasks", p.film_tasks); !s) return s;
  return out.end_object();
}

std::string write_manifest(const ProjectPackage& p) {
  std::string text;
  (void)write_manifest(p, [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  });
  return text;
}

std::string write_shots_json(std::span<const StoryboardShot> shots) {
  std::string text;
  const TextSink sink = [&](std::string_view piece) -> Status {
    text += piece;
    return {};
  };
  ManifestPrinter out(sink);
  (void)out.list(shots, 0);
  (void)out.flush();
  return text;
}

std::uint64_t manifest_value_count(const ProjectPackage& p, std::uint64_t chapters) {
  // The top object, its four scalars, the project (an object of 17 values) and the seven lists.
  std::uint64_t n = 1 + 4 + 18 + 7;
  n += chapters * 12;  // an object of 11 values
  for (const Character& c : p.characters) n += 19 + c.traits.size();
  n += p.worldbuilding.size() * 8;
  n += p.timeline.size() * 9;
  for (const StoryboardShot& s : p.storyboard_shots)
    n += (s.visual_kind.empty() ? 27 : 28) + s.characters.size();
  n += p.media_tasks.size() * 11;
  n += p.film_tasks.size() * 9;
  return n;
}

std::expected<ProjectPackage, std::string> read_manifest(std::string_view text, std::size_t max_values) {
  return json::read_text<ProjectPackage>(text, read_package, max_values);
}

}  // namespace tz::io
