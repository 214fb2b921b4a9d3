// The work scope of a stored token, arm by arm: every id an arm takes (work, chapter, version, story-bible
// entry, shot, the shots of a reorder, the shot that ends a clip, a timeline entry's chapter, a stored media
// path) is swapped one at a time for another work's, and the call is refused before anything is read,
// written or sent; the other work stays exactly as it was. Every tool is in the table, so a new arm cannot
// slip past it. A record whose work cannot be told (a version whose chapter is gone) is refused too.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <set>

#include "services/mcp_host/dispatcher.hpp"
#include "shared/worker_pool.hpp"
#include "support/temp_dir.hpp"
#include "tool_kit.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;

// What an id key names, so the other work's record of that kind can be put in its place.
enum class Names { Work, Chapter, Version, Character, World, Timeline, Shot, ShotList, MediaPath };

// One row of the table, used twice. First each key listed in ids is overwritten in a copy of args
// with the other work's record; later args is sent untouched. So args must hold only the token's
// own ids, and each id key in it needs an entry in ids, or the swap for that key is never tried.
struct Arm {
  const char* tool;
  Json args;  // with the token's own ids
  // The key is the argument name as the tool takes it, and Names tells id_of which record to put
  // there. The same key can name different kinds: "id" is a chapter for get_chapter and a work for
  // get_project.
  std::vector<std::pair<const char*, Names>> ids;
};

// One work's records, each kind once.
struct WorkIds {
  // Row ids as the database gave them; zero stands until make_work fills the field.
  std::int64_t work = 0, chapter = 0, version = 0, character = 0, world = 0, timeline = 0, shot = 0;
  // Relative to the media folder, which is the form that image_path, result_path and the relPath
  // argument take.
  std::string media;
};

// Seeds two works with the same set of records, so that a call can be aimed at either by swapping
// one id, and reads a work back as text to show that nothing of it moved.
class ScopeTableTest : public testkit::ToolTest {
 protected:
  // Builds the records from the top down, since the chapter needs the work's id and the shot needs
  // both. The title goes into each text so the two works' rows differ, and it is spliced into the
  // SQL as it stands, so it must not contain a single quote.
  WorkIds make_work(const std::string& title) {
    WorkIds w;
    w.work = work(title);
    w.chapter = chapter(w.work, "第一章", title + "的正文");
    w.shot = shot(w.work, w.chapter, title + "的场景");
    exec(fmt("INSERT INTO chapter_version (chapter_id, title, content) VALUES ({}, '旧', '{}的旧稿')",
             w.chapter, title));
    // exec reports no row id, so the new row is found as the highest one. This holds as long as
    // nothing else inserts into the table between the two statements; the same goes for the
    // character, worldbuilding and timeline rows below.
    w.version = count("SELECT MAX(id) FROM chapter_version");
    exec(fmt("INSERT INTO character (project_id, name) VALUES ({}, '{}的人')", w.work, title));
    w.character = count("SELECT MAX(id) FROM character");
    exec(fmt("INSERT INTO worldbuilding (project_id, term) VALUES ({}, '{}的词条')", w.work, title));
    w.world = count("SELECT MAX(id) FROM worldbuilding");
    exec(fmt("INSERT INTO timeline (project_id, event) VALUES ({}, '{}的事件')", w.work, title));
    w.timeline = count("SELECT MAX(id) FROM timeline");
    // The work's id is part of the path, so the two works never share a picture and a path can
    // belong to just one of them.
    w.media = fmt("storyboard_images/{}/pic.png", w.work);
    fs::create_directories(media_dir() / fs::path(w.media).parent_path());
    // The file must really exist: export_media_file is also called with the token's own path in
    // the second pass. The stream is a temporary, so the text is written out and the file closed
    // by the end of this statement.
    std::ofstream(media_dir() / w.media, std::ios::binary) << title << " 的图";
    // The shot's row is what ties the stored path to a work; a file in the media folder says
    // nothing of its owner by itself.
    exec(fmt("UPDATE storyboard_shot SET image_path = '{}', status = 'done' WHERE id = {}", w.media, w.shot));
    // The film row points at the same picture, which is enough here: the film tools look up a
    // finished task and its path, and this table tests who may ask, not what the file holds.
    exec(fmt(
        "INSERT INTO film_task (project_id, chapter_id, status, result_path) VALUES ({}, {}, 'done', '{}')",
        w.work, w.chapter, w.media));
    return w;
  }

  // Inside the class this name hides the fmt namespace, hence the leading colons in the body. The
  // format text arrives as a plain pointer, which the library cannot check at compile time, so it
  // has to be wrapped in runtime; a wrong placeholder count then shows up as an exception when the
  // test runs.
  template <class... A>
  static std::string fmt(const char* f, A&&... a) {
    return ::fmt::format(::fmt::runtime(f), std::forward<A>(a)...);
  }

  // Picks the record of the wanted kind and gives it the JSON shape the argument needs. Most kinds
  // are a bare number; a media path is a string and a shot list is an array of one.
  Json id_of(const WorkIds& w, Names n) const {
    switch (n) {
      case Names::Work:
        return w.work;
      case Names::Chapter:
        return w.chapter;
      case Names::Version:
        return w.version;
      case Names::Character:
        return w.character;
      case Names::World:
        return w.world;
      case Names::Timeline:
        return w.timeline;
      case Names::Shot:
        return w.shot;
      case Names::ShotList:
        // reorder_storyboard_shots takes an array, so the foreign shot is sent as the sole item of
        // one. A bare number could be turned down for its type and would not exercise the scope.
        return Json::array({w.shot});
      case Names::MediaPath:
        return w.media;
    }
    // Each enumerator returns above; this line is for a value outside the enumeration. A new kind
    // of name needs its own case, or its arms would be called with null instead of a foreign id.
    return nullptr;
  }

  // Everything stored of a work, as text.
  std::string snapshot(const WorkIds& w) {
    // The text is compared with an earlier one and never parsed. A table whose rows belong to a
    // work has to be in the list below for a change in it to be noticed.
    std::string out;
    const std::string id = std::to_string(w.work);
    // Versions and media tasks are reached through their chapter and their shot, the tables where
    // the work's id is matched; the other queries match it directly. A version whose chapter row
    // has vanished therefore drops out of the text, which also counts as a change.
    for (const std::string& sql : {
             "SELECT * FROM project WHERE id = " + id,
             "SELECT * FROM chapter WHERE project_id = " + id,
             "SELECT v.* FROM chapter_version v JOIN chapter c ON c.id = v.chapter_id WHERE c.project_id = " +
                 id,
             "SELECT * FROM character WHERE project_id = " + id,
             "SELECT * FROM worldbuilding WHERE project_id = " + id,
             "SELECT * FROM timeline WHERE project_id = " + id,
             "SELECT * FROM storyboard_shot WHERE project_id = " + id,
             "SELECT m.* FROM media_task m JOIN storyboard_shot s ON s.id = m.shot_id WHERE s.project_id = " +
                 id,
             "SELECT * FROM film_task WHERE project_id = " + id,
         }) {
      f.state->db.with([&](db::Connection& c) -> Status {
        auto st = c.prepare(sql);
        if (!st) return fail(st.error());
        while (*st->step()) {
          for (int i = 0; i < sqlite3_column_count(st->raw()); ++i) {
            // SQLite converts numbers to text here, so one call serves all columns. The pointer
            // holds only until the next step of the statement, so the text is appended at once.
            const unsigned char* t = sqlite3_column_text(st->raw(), i);
            // NULL gets a mark of its own, so that a column going from NULL to empty text still
            // changes the snapshot.
            out += t ? reinterpret_cast<const char*>(t) : "∅";
            // Without a separator the columns 1 and 23 would read the same as 12 and 3.
            out += '|';
          }
          out += '\n';
        }
        return {};
      });
    }
    return out;
  }

  // Receives the exported files, apart from the data folder, so that a refused export can be
  // checked by the absence of its file.
  testing::TempDir out_;
};

// Two passes over one table: first each id is swapped for the other work's and must be refused,
// then the untouched arguments must get past the scope. The order matters, because the second pass
// deletes and rewrites the token's own records, while the first must start with all of them in
// place.
TEST_F(ScopeTableTest, EveryIdOfEveryArmIsCheckedAgainstTheTokensWorks) {
  const WorkIds mine = make_work("我的");
  const WorkIds theirs = make_work("别人");
  // All export arms share this one path. In the first pass nothing may create it; in the second an
  // export that succeeds takes the name, and later ones may then fail because the file exists,
  // which is not a refusal by scope.
  const std::string dest = (out_.path() / "out.bin").string();
  using N = Names;
  // The second pass runs the rows in this order, so a row may name a record that an earlier one
  // removed: set_character_voice comes after delete_character with the same id. That call may
  // fail, but as a missing record and not as "denied".
  const std::vector<Arm> arms = {
      // read
      {"get_chapter", {{"id", mine.chapter}}, {{"id", N::Chapter}}},
      {"build_story_context",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"get_project", {{"id", mine.work}}, {{"id", N::Work}}},
      {"list_chapters", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"list_characters", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"list_worldbuilding", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"list_timeline", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"list_chapter_versions", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"get_chapter_version", {{"versionId", mine.version}}, {{"versionId", N::Version}}},
      {"list_storyboard_shots", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"list_media_tasks_for_shot", {{"shotId", mine.shot}, {"kind", "video"}}, {{"shotId", N::Shot}}},
      {"list_chapter_media_tasks", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"list_film_tasks", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      // write
      {"create_chapter", {{"projectId", mine.work}, {"title", "新章"}}, {{"projectId", N::Work}}},
      {"update_chapter_content", {{"id", mine.chapter}, {"content", "改"}}, {{"id", N::Chapter}}},
      {"create_chapters_from_outline",
       {{"projectId", mine.work}, {"outline", "第一章 起"}},
       {{"projectId", N::Work}}},
      {"create_character", {{"projectId", mine.work}, {"name", "新人"}}, {{"projectId", N::Work}}},
      {"create_worldbuilding", {{"projectId", mine.work}, {"term", "新词"}}, {{"projectId", N::Work}}},
      {"update_project", {{"id", mine.work}, {"summary", "改"}}, {{"id", N::Work}}},
      {"update_chapter", {{"id", mine.chapter}, {"title", "改"}}, {{"id", N::Chapter}}},
      {"delete_chapter", {{"id", mine.chapter}}, {{"id", N::Chapter}}},
      {"restore_chapter_version", {{"versionId", mine.version}}, {{"versionId", N::Version}}},
      {"update_character",
       {{"id", mine.character}, {"projectId", mine.work}, {"name", "改"}},
       {{"id", N::Character}, {"projectId", N::Work}}},
      {"delete_character", {{"id", mine.character}}, {{"id", N::Character}}},
      {"update_worldbuilding",
       {{"id", mine.world}, {"projectId", mine.work}, {"term", "改"}},
       {{"id", N::World}, {"projectId", N::Work}}},
      {"delete_worldbuilding", {{"id", mine.world}}, {{"id", N::World}}},
      {"create_timeline",
       {{"projectId", mine.work}, {"timeLabel", "一"}, {"event", "事"}, {"relatedChapterId", mine.chapter}},
       {{"projectId", N::Work}, {"relatedChapterId", N::Chapter}}},
      {"update_timeline",
       {{"id", mine.timeline}, {"projectId", mine.work}, {"relatedChapterId", mine.chapter}},
       {{"id", N::Timeline}, {"projectId", N::Work}, {"relatedChapterId", N::Chapter}}},
      {"delete_timeline", {{"id", mine.timeline}}, {{"id", N::Timeline}}},
      {"save_storyboard_from_draft",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}, {"drafts", Json::array()}, {"replace", false}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"create_storyboard_shot",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"update_storyboard_shot",
       {{"id", mine.shot}, {"chapterId", mine.chapter}, {"scene", "改"}},
       {{"id", N::Shot}, {"chapterId", N::Chapter}}},
      {"delete_storyboard_shot", {{"id", mine.shot}}, {{"id", N::Shot}}},
      {"reorder_storyboard_shots",
       {{"chapterId", mine.chapter}, {"ids", {mine.shot}}},
       {{"chapterId", N::Chapter}, {"ids", N::ShotList}}},
      {"clear_chapter_storyboard", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"set_project_art_style", {{"projectId", mine.work}, {"artStyle", "水墨"}}, {{"projectId", N::Work}}},
      {"set_project_style_prompt", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"set_character_image_prompt", {{"characterId", mine.character}}, {{"characterId", N::Character}}},
      {"set_character_voice", {{"characterId", mine.character}}, {{"characterId", N::Character}}},
      {"set_character_voice_style", {{"characterId", mine.character}}, {{"characterId", N::Character}}},
      // AI
      {"ai_review_chapter",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"ai_summarize_chapter", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"ai_generate_character", {{"name", "人"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_suggest_settings", {{"premise", "设定"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_generate_worldbuilding", {{"term", "词"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_generate_timeline_event", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_check_consistency",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"ai_extract_settings", {{"text", "正文"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_suggest_blurb", {{"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_generate_storyboard",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"ai_generate_character_prompt", {{"name", "人"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      {"ai_generate_outline", {{"premise", "设定"}, {"projectId", mine.work}}, {{"projectId", N::Work}}},
      // media
      {"generate_shot_image", {{"shotId", mine.shot}}, {{"shotId", N::Shot}}},
      {"generate_character_ref_image", {{"characterId", mine.character}}, {{"characterId", N::Character}}},
      {"generate_chapter_images", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"generate_shot_video",
       {{"shotId", mine.shot}, {"lastFrameShotId", mine.shot}},
       {{"shotId", N::Shot}, {"lastFrameShotId", N::Shot}}},
      {"generate_chapter_videos", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"generate_shot_audio", {{"shotId", mine.shot}}, {{"shotId", N::Shot}}},
      {"generate_chapter_audios", {{"chapterId", mine.chapter}}, {{"chapterId", N::Chapter}}},
      {"generate_chapter_film",
       {{"projectId", mine.work}, {"chapterId", mine.chapter}},
       {{"projectId", N::Work}, {"chapterId", N::Chapter}}},
      {"recommend_character_voice", {{"characterId", mine.character}}, {{"characterId", N::Character}}},
      // export
      {"export_media_file", {{"relPath", mine.media}, {"dest", dest}}, {{"relPath", N::MediaPath}}},
      {"export_chapter_film", {{"chapterId", mine.chapter}, {"dest", dest}}, {{"chapterId", N::Chapter}}},
      {"export_novel",
       {{"projectId", mine.work}, {"format", "txt"}, {"dest", dest}},
       {{"projectId", N::Work}}},
      {"export_project_package", {{"projectId", mine.work}, {"dest", dest}}, {{"projectId", N::Work}}},
  };
  // Tools that name no work, or that a token kept to works is refused whatever it names.
  const std::set<std::string> unscoped = {
      "list_projects",          "ffmpeg_status",        "list_tts_voices",
      "ai_suggest_topics",      "create_project",       "import_novel",
      "import_project_package", "import_split_preview", "import_shot_video"};

  // A stored token limited to the first work. A default McpCaller would not do, since it reaches
  // all works and each swap would be let through.
  const McpCaller token = scoped_to({mine.work});
  // Taken after both works are complete and before the first call, so any later difference comes
  // from a tool.
  const std::string before = snapshot(theirs);
  std::set<std::string> covered;
  for (const Arm& arm : arms) {
    covered.insert(arm.tool);
    // A row without ids would skip the inner loop and still count as covered, so it has to fail
    // here.
    ASSERT_FALSE(arm.ids.empty()) << arm.tool;
    for (const auto& [key, names] : arm.ids) {
      // A fresh copy for each key, so exactly one argument is foreign at a time. update_timeline
      // makes three calls: a foreign entry with the own work and chapter, then a foreign work,
      // then a foreign chapter. With all three swapped together, one checked id would hide two
      // unchecked ones.
      Json args = arm.args;
      args[key] = id_of(theirs, names);
      auto r = dispatch_mcp_tool(f.state, RpcReq{arm.tool, args}, token);
      ASSERT_FALSE(r) << arm.tool << " with the other work's " << key << ": " << r->dump();
      // The kind matters as much as the failure: "notfound" or "error" would mean the call had
      // gone past the scope and failed for another reason.
      EXPECT_EQ(r.error().kind, "denied") << arm.tool << " " << key << ": " << r.error().message;
    }
  }
  // Compared once after all the refused calls. The messages above name the tool and the key, so a
  // difference here points to a call that was refused after it had already written.
  EXPECT_EQ(snapshot(theirs), before);
  EXPECT_FALSE(fs::exists(dest));

  // Every tool of the dispatcher is either in the table or names no work of its own.
  ASSERT_EQ(tool_names().size(), 74u);
  for (std::string_view tool : tool_names()) {
    EXPECT_TRUE(covered.contains(std::string(tool)) || unscoped.contains(std::string(tool))) << tool;
  }
  // The loop above shows that no tool is left out; this sum shows the reverse. With 65 tools in
  // the table and 9 unscoped the total is 74, so no tool stands in both lists and neither list
  // keeps a name the dispatcher no longer has.
  EXPECT_EQ(covered.size() + unscoped.size(), 74u);

  // With the token's own ids the same arms get past the scope (whatever their services then answer).
  for (const Arm& arm : arms) {
    // Without this pass a scope that refused everything would satisfy the first one. Success is
    // not required, since an arm may need a service that the test does not set up; any failure
    // kind but "denied" will do.
    auto r = dispatch_mcp_tool(f.state, RpcReq{arm.tool, arm.args}, token);
    if (!r) {
      EXPECT_NE(r.error().kind, "denied") << arm.tool << ": " << r.error().message;
    }
  }
  // These jobs run on the shared pool after the call has returned. The snapshot must wait for
  // them, or a late write would be missed, and none may still be running when the fixture's state
  // goes away.
  WorkerPool::shared().wait_idle();  // the jobs the chapter batches and the film started
  EXPECT_EQ(snapshot(theirs), before);
}

// A record can outlive the chapter that says whose it is. For a token kept to works that means a
// refusal, while a record that was never there is an ordinary miss; this test holds the two apart.
TEST_F(ScopeTableTest, ARecordWhoseWorkCannotBeToldIsRefused) {
  const WorkIds mine = make_work("我的");
  const McpCaller token = scoped_to({mine.work});
  // A version and a shot whose chapter is gone for good.
  const auto gone = chapter(mine.work, "删掉的");
  // Attached while the chapter still exists, then cut loose by the raw DELETE below. The row
  // survives that, as the read without a token at the end shows.
  exec(fmt("INSERT INTO chapter_version (chapter_id, title, content) VALUES ({}, '旧', '孤立的旧稿')", gone));
  const auto orphan = count("SELECT MAX(id) FROM chapter_version");
  // This shot still carries the token's own work in its row. It is refused all the same, so the
  // work is not taken from the shot's row alone when the chapter is gone.
  const auto stray = shot(mine.work, gone, "孤立的场景");
  // Plain SQL is used so that the row itself disappears, whatever the delete_chapter tool would do
  // with it.
  exec(fmt("DELETE FROM chapter WHERE id = {}", gone));
  for (const auto& [tool, args] : std::vector<std::pair<const char*, Json>>{
           {"get_chapter_version", {{"versionId", orphan}}},
           // The versions of a chapter gone for good may belong to any work.
           {"list_chapter_versions", {{"chapterId", gone}}},
           {"restore_chapter_version", {{"versionId", orphan}}},
           {"list_media_tasks_for_shot", {{"shotId", stray}, {"kind", "video"}}},
           {"delete_storyboard_shot", {{"id", stray}}},
       }) {
    auto r = run(tool, args, token);
    ASSERT_FALSE(r) << tool << ": " << r->dump();
    EXPECT_EQ(r.error().kind, "denied") << tool;
  }
  // The run token, which reaches every work, still reads it; a record that does not exist is reported as
  // missing, not refused.
  EXPECT_EQ(ok("get_chapter_version", {{"versionId", orphan}})["content"], "孤立的旧稿");
  // No row has this id, so there is nothing whose work could be in doubt, and the scoped token
  // gets the usual answer for a missing record.
  EXPECT_EQ(run("get_chapter_version", {{"versionId", 987654}}, token).error().kind, "notfound");
}

}  // namespace
}  // namespace tz::mcp
