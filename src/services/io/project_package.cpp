#include "services/io/project_package.hpp"

#include <nlohmann/json.hpp>

#include "services/bible/bible_sections.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"

namespace tz::io {

namespace {

using OJson = nlohmann::ordered_json;
using json::ObjectReader;
using json::Read;

template <class T>
OJson list_json(const std::vector<T>& items) {
  OJson a = OJson::array();
  for (const T& item : items) a.push_back(OJson(item));
  return a;
}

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
  p.chapters = r.def<std::vector<Chapter>>("chapters", {}, json::list_of<Chapter>(read_chapter));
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

std::string write_manifest(const ProjectPackage& p) {
  OJson m = OJson::object();
  m["format"] = p.format;
  m["version"] = p.version;
  m["exported_at"] = p.exported_at;
  m["include_media"] = p.include_media;
  m["project"] = OJson(p.project);
  m["chapters"] = list_json(p.chapters);
  put_bible_sections(m, list_json(p.characters), list_json(p.worldbuilding), list_json(p.timeline));
  m["storyboard_shots"] = list_json(p.storyboard_shots);
  m["media_tasks"] = list_json(p.media_tasks);
  m["film_tasks"] = list_json(p.film_tasks);
  return json::dump_pretty(m);
}

std::string write_shots_json(std::span<const StoryboardShot> shots) {
  OJson a = OJson::array();
  for (const StoryboardShot& s : shots) a.push_back(OJson(s));
  return json::dump_pretty(a);
}

std::expected<ProjectPackage, std::string> read_manifest(std::string_view text, std::size_t max_values) {
  return json::read_text<ProjectPackage>(text, read_package, max_values);
}

}  // namespace tz::io
