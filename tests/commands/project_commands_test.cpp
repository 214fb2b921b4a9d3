/*
 * Drives the project commands by name through a fixture and checks the JSON replies, the stored
 * rows and the files copied into the data folder. Tests set up a work, act on it with f.call and
 * read it back, while exec and count_rows reach the database directly. The purge tests have an
 * order to keep: plant_work adds rows, rows_of then records the ids of dependent rows, and count
 * is compared before and after, since those ids cannot be found through their parents once these
 * are gone. Error texts are compared literally, so changed wording fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "services/app_state.hpp"
#include "shared/base64.hpp"
#include "support/hostile_pictures.hpp"
#include "support/media_tools.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::StateFixture;

// Wraps the record in the input argument and returns the new work's id. On a failed call the reply
// is no number, so get throws and ends the test after the expectation has printed the error.
std::int64_t create(StateFixture& f, ordered_json input) {
  auto r = f.call("create_project", {{"input", std::move(input)}});
  EXPECT_TRUE(r.ok) << r.value.dump();
  return r.value.get<std::int64_t>();
}

// ordered_json keeps keys in insertion order, so comparing this list checks the order of the
// reply's fields and not just their presence.
std::vector<std::string> keys_of(const ordered_json& obj) {
  std::vector<std::string> out;
  for (auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "{folder}/{id}_{14 digits}.{ext}"
bool is_stamped_path(const std::string& rel, const std::string& folder, std::int64_t id,
                     const std::string& ext) {
  // For folder project_covers, id 7 and ext jpg the head is "project_covers/7_" (17 characters)
  // and the tail ".jpg" (4), so a path with 14 digits between them has 35.
  const std::string head = folder + "/" + std::to_string(id) + "_";
  const std::string tail = "." + ext;
  // Checked first so that the range tested below is exactly the 14 middle characters; in a shorter
  // string head and tail could overlap and turn the range backwards.
  if (rel.size() != head.size() + 14 + tail.size()) return false;
  if (!rel.starts_with(head) || !rel.ends_with(tail)) return false;
  return std::all_of(rel.begin() + head.size(), rel.end() - tail.size(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Runs SQL behind the commands' back, for stored paths that no import would write and for triggers
// that make a write fail or do nothing.
Status exec(StateFixture& f, const std::string& sql) {
  return f.state->db.with([&](db::Connection& c) { return c.exec(sql); });
}

std::int64_t count_rows(StateFixture& f, const std::string& sql) {
  // A query that yields no value counts as -1, which no COUNT can return, so it is not taken for
  // an empty table.
  return f.state->db.with([&](db::Connection& c) { return c.query_i64(sql); })->value_or(-1);
}

TEST(ProjectCommandsTest, CreateAndListWithTheRecordKeysInOrder) {
  StateFixture f;
  auto blank = f.call("create_project", {{"input", {{"title", "  "}}}});
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.value.dump(), R"({"code":"INVALID_INPUT","message":"参数无效: 书名不能为空"})");

  auto id = create(f, {{"title", "龙族"}, {"genre", "玄幻"}, {"word_goal", 300000}});
  EXPECT_GT(id, 0);
  auto list = f.call("list_projects");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 1u);
  const ordered_json& p = list.value[0];
  EXPECT_EQ(keys_of(p), (std::vector<std::string>{"id", "title", "genre", "summary", "word_goal", "status",
                                                  "cover_path", "art_style", "style_prompt", "style_sample",
                                                  "bgm_path", "bgm_volume", "content_type", "word_count",
                                                  "chapter_count", "created_at", "updated_at"}));
  EXPECT_EQ(p["id"], id);
  EXPECT_EQ(p["word_goal"], 300000);
  EXPECT_EQ(p["status"], "草稿");
  EXPECT_TRUE(p["cover_path"].is_null());
  EXPECT_TRUE(p["bgm_path"].is_null());
  EXPECT_EQ(p["bgm_volume"], 0.2);
  EXPECT_EQ(p["word_count"], 0);
  EXPECT_EQ(p["chapter_count"], 0);
  EXPECT_EQ(f.call("get_project", {{"id", id}}).value, p);
  EXPECT_EQ(f.call("get_project", {{"id", 404}}).value.dump(),
            R"({"code":"NOT_FOUND","message":"未找到: 工程 '404' 不存在"})");
}

TEST(ProjectCommandsTest, MalformedInputIsRefusedBeforeTheBody) {
  StateFixture f;
  struct Case {
    std::string payload;
    std::string detail;
  };
  // Arguments that do not fit the command's types are answered with a bare string naming the
  // argument and the command, not with the object of code and message seen in the other refusals.
  const Case cases[] = {
      {R"({"input":{"genre":"x"}})", "missing field `title`"},
      {R"({"input":{"title":"a","word_goal":1.5}})", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = f.call_raw("create_project", c.payload);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, ordered_json("invalid args `input` for command `create_project`: " + c.detail))
        << c.payload;
  }
  // Unknown keys are ignored and null is absent.
  EXPECT_TRUE(f.call_raw("create_project", R"({"input":{"title":"a","status":null,"extra":[1]}})").ok);
  EXPECT_EQ(f.call("list_projects").value[0]["status"], "草稿");
  EXPECT_EQ(f.call("list_projects").value.size(), 1u);
}

TEST(ProjectCommandsTest, CoverImportAndReadBack) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  const std::string image = testing::small_jpeg(8, false);
  // The upper-case extension checks that the stored name is normalised to jpg.
  const fs::path src = f.data_dir().parent_path() / "in" / "a.JPG";
  write_file(src, image);

  auto r = f.call("import_project_cover", {{"projectId", id}, {"srcPath", src.string()}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const std::string rel = r.value.get<std::string>();
  EXPECT_TRUE(is_stamped_path(rel, "project_covers", id, "jpg")) << rel;
  EXPECT_EQ(read_file(f.data_dir() / rel), image);
  EXPECT_EQ(f.call("get_project", {{"id", id}}).value["cover_path"], rel);

  auto url = f.call("read_project_cover", {{"projectId", id}});
  ASSERT_TRUE(url.ok);
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string text = url.value.get<std::string>();
  ASSERT_EQ(text.substr(0, prefix.size()), prefix);
  // Decoding the part after the prefix must give back the original bytes, which ties the reply to
  // the file and not just to the right MIME type.
  EXPECT_EQ(base64::decode(text.substr(prefix.size())), image);

  // The same picture name imported again (within the same second or not) is a new file with a path of its
  // own, so whatever shows the cover by its path shows the new one; the earlier file is left as it was.
  const std::string image2 = testing::small_jpeg(12, false);
  write_file(src, image2);
  auto again = f.call("import_project_cover", {{"projectId", id}, {"srcPath", src.string()}});
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_NE(again.value.get<std::string>(), rel);
  EXPECT_EQ(read_file(f.data_dir() / again.value.get<std::string>()), image2);
  EXPECT_EQ(read_file(f.data_dir() / rel), image);
  EXPECT_EQ(f.call("get_project", {{"id", id}}).value["cover_path"], again.value);

  // A PNG named otherwise is stored under .png and reads back as image/png.
  const fs::path png = src.parent_path() / "b.webp.bak";
  write_file(png, testing::lying_png(2, 3));
  auto g = f.call("import_project_cover", {{"projectId", id}, {"srcPath", png.string()}});
  ASSERT_TRUE(g.ok) << g.value.dump();
  EXPECT_TRUE(g.value.get<std::string>().ends_with(".png"));
  EXPECT_TRUE(f.call("read_project_cover", {{"projectId", id}})
                  .value.get<std::string>()
                  .starts_with("data:image/png;base64,"));

  // Clearing empties the column only.
  EXPECT_TRUE(f.call("clear_project_cover", {{"projectId", id}}).ok);
  EXPECT_TRUE(fs::exists(f.data_dir() / g.value.get<std::string>()));
  EXPECT_EQ(f.call("read_project_cover", {{"projectId", id}}).value["message"], "参数无效: 该作品还没有封面");
}

TEST(ProjectCommandsTest, CoverFailures) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  // A folder with a picture's name exists on disk but is no regular file, so it gets the answer of
  // a file that does not exist.
  const fs::path folder = f.data_dir().parent_path() / "folder.png";
  fs::create_directories(folder);
  auto dir_src = f.call("import_project_cover", {{"projectId", id}, {"srcPath", folder.string()}});
  EXPECT_EQ(dir_src.value["message"], "参数无效: 封面图文件不存在");
  // The source is bad here too, yet the answer names the work: the work is looked up before the
  // source is judged.
  auto missing_work = f.call("import_project_cover", {{"projectId", 99}, {"srcPath", folder.string()}});
  EXPECT_EQ(missing_work.value["message"], "未找到: 作品 '99' 不存在");

  // A file is judged by its bytes whatever its name: what is no readable picture is refused, and the work
  // keeps no cover.
  struct Refused {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const std::string jpeg = testing::small_jpeg(8, false);
  // The cases stop at different stages: four bytes of a JPEG are enough to recognise the format
  // but not to read its size, and the last PNG is refused for the 20000x20000 it states.
  const std::vector<Refused> refused_files = {
      {"words.png", "这不是图片", "文件内容不是 PNG、JPEG 或 WebP 图片"},
      {"anim.gif", "GIF89a\x02\x00\x03\x00", "文件内容不是 PNG、JPEG 或 WebP 图片"},
      {"empty.jpg", "", "文件内容不是 PNG、JPEG 或 WebP 图片"},
      {"cut.jpg", jpeg.substr(0, 4), "图片文件已损坏，读不出尺寸"},
      {"huge.png", testing::lying_png(20000, 20000), "图片尺寸 20000x20000 超出上限"},
  };
  for (const auto& r : refused_files) {
    const fs::path file = f.data_dir().parent_path() / "in" / r.name;
    write_file(file, r.bytes);
    auto got = f.call("import_project_cover", {{"projectId", id}, {"srcPath", file.string()}});
    EXPECT_EQ(got.value["code"], "INVALID_INPUT") << r.name;
    EXPECT_TRUE(got.value["message"].get<std::string>().starts_with(
        std::string("参数无效: 封面图无法使用: ") + r.says))
        << r.name << ": " << got.value.dump();
    EXPECT_TRUE(f.call("get_project", {{"id", id}}).value["cover_path"].is_null()) << r.name;
  }
  // The folder may be missing or empty, but no refused picture may have left a file in it.
  EXPECT_FALSE(fs::exists(f.data_dir() / "project_covers") && !fs::is_empty(f.data_dir() / "project_covers"));

  // A stored path that would leave the data folder is never read; a vanished file is an IO error.
  const fs::path outside = f.data_dir().parent_path() / "secret.jpeg";
  write_file(outside, "secret");
  // Written by SQL because create_project refuses a cover path outside the data folder, as checked
  // further down. From the data folder this one leads to the file just planted, so the refusal
  // does not come from a missing file.
  ASSERT_TRUE(exec(f, "UPDATE project SET cover_path = '../secret.jpeg'"));
  auto escaped = f.call("read_project_cover", {{"projectId", id}});
  EXPECT_EQ(escaped.value["code"], "INVALID_INPUT");
  ASSERT_TRUE(exec(f, "UPDATE project SET cover_path = 'project_covers/gone.JPEG'"));
  auto gone = f.call("read_project_cover", {{"projectId", id}});
  EXPECT_EQ(gone.value["code"], "IO_ERROR");

  auto refused = f.call("create_project", {{"input", {{"title", "x"}, {"cover_path", "/etc/passwd"}}}});
  EXPECT_EQ(refused.value["code"], "INVALID_INPUT");

  // Without a data folder the file commands fail before anything else.
  f.handle = std::make_shared<HeadlessHandle>(std::unexpected(AppError::custom("no home")));
  // The work still has a stored cover path, but the handle's own error text comes back, under the
  // code INTERNAL.
  auto no_dir = f.call("read_project_cover", {{"projectId", id}});
  EXPECT_EQ(no_dir.value.dump(), R"({"code":"INTERNAL","message":"no home"})");
}

TEST(ProjectCommandsTest, BackgroundMusic) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  const fs::path in = f.data_dir().parent_path() / "in";
  testing::make_tone(in / "tone.mp3", "0.3");
  // Renamed after encoding so that the import sees an upper-case extension, while the stored file
  // must end in mp3.
  fs::rename(in / "tone.mp3", in / "a.MP3");
  const std::string tone = read_file(in / "a.MP3");
  write_file(in / "a.wma", "x");
  write_file(in / "noext", "x");
  const std::string unsupported = "参数无效: 不支持的音频格式（支持 mp3/wav/m4a/aac/flac/ogg）";
  // These two are refused by name, a missing extension included, and the message lists the
  // supported formats. Bad content under a supported name gets a different message, tested further
  // down.
  for (const char* name : {"a.wma", "noext"}) {
    auto r = f.call("import_project_bgm", {{"projectId", id}, {"srcPath", (in / name).string()}});
    EXPECT_EQ(r.value["message"], unsupported) << name;
  }
  auto missing = f.call("import_project_bgm", {{"projectId", id}, {"srcPath", (in / "none.mp3").string()}});
  EXPECT_EQ(missing.value["message"], "参数无效: 背景音乐文件不存在");

  auto ok = f.call("import_project_bgm", {{"projectId", id}, {"srcPath", (in / "a.MP3").string()}});
  ASSERT_TRUE(ok.ok) << ok.value.dump();
  const std::string rel = ok.value.get<std::string>();
  EXPECT_TRUE(is_stamped_path(rel, "project_bgm", id, "mp3")) << rel;
  EXPECT_EQ(read_file(f.data_dir() / rel), tone);
  auto p = f.call("get_project", {{"id", id}}).value;
  EXPECT_EQ(p["bgm_path"], rel);
  EXPECT_EQ(p["bgm_volume"], 0.2);

  EXPECT_TRUE(f.call("set_project_bgm_volume", {{"projectId", id}, {"volume", 3}}).ok);
  // A volume of 3 is accepted and stored as 1.0, the upper end of the range, rather than refused.
  EXPECT_EQ(f.call("get_project", {{"id", id}}).value["bgm_volume"], 1.0);
  EXPECT_TRUE(f.call("clear_project_bgm", {{"projectId", id}}).ok);
  EXPECT_TRUE(f.call("get_project", {{"id", id}}).value["bgm_path"].is_null());
  EXPECT_EQ(f.call("clear_project_bgm", {{"projectId", 77}}).value["message"], "未找到: 作品 '77' 不存在");
}

// Music is judged by its bytes: a file that only bears a music name is refused and the work keeps its music.
TEST(ProjectCommandsTest, BackgroundMusicThatIsNoAudioIsRefused) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  const fs::path in = f.data_dir().parent_path() / "in";
  // Real encoded files come first: they show that the content check lets these formats through,
  // and they leave a piece of music that the refusals below must not touch.
  for (const char* ext : {"wav", "flac", "ogg", "m4a"})
    testing::make_tone(in / (std::string("tone.") + ext), "0.3");
  // Raw AAC is read by its frame header.
  testing::ffmpeg_make(
      in / "tone.aac",
      {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.3", "-c:a", "aac", "-f", "adts"});
  for (const char* name : {"tone.wav", "tone.flac", "tone.ogg", "tone.m4a", "tone.aac"}) {
    auto r = f.call("import_project_bgm", {{"projectId", id}, {"srcPath", (in / name).string()}});
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
  }
  // The path from the last import in the loop, tone.aac; a refused file must leave it in place.
  const auto kept = f.call("get_project", {{"id", id}}).value["bgm_path"];
  ASSERT_TRUE(kept.is_string());

  std::string noise(4096, '\0');
  // Fixed pseudo-noise, so the run is repeatable: the bytes start 7, 138, 18 and stay between 0
  // and 250.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 131 + 7) % 251);
  const std::string png = testing::lying_png(2, 3);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The files bear supported names, so they pass the extension check and fail on content. Some
  // look right at the start: "ID3" is the opening of an MP3 tag with nothing after it, and the WAV
  // begins with RIFF but holds text.
  const std::vector<Case> cases = {
      {"zeros.mp3", std::string(64, '\0')},
      {"id3-only.mp3", "ID3"},
      {"cover.mp3", png},
      {"noise.ogg", noise},
      {"words.wav", "RIFF 这不是音频"},
      {"empty.flac", ""},
      {"noise.aac", noise},
      {"png.m4a", png},
  };
  for (const auto& c : cases) {
    write_file(in / c.name, c.bytes);
    auto r = f.call("import_project_bgm", {{"projectId", id}, {"srcPath", (in / c.name).string()}});
    EXPECT_EQ(
        r.value.dump(),
        R"({"code":"INVALID_INPUT","message":"参数无效: 背景音乐文件读不出音频，请选择真正的 mp3/wav/m4a/aac/flac/ogg 音乐文件"})")
        << c.name;
    EXPECT_EQ(f.call("get_project", {{"id", id}}).value["bgm_path"], kept) << c.name;
  }
}

TEST(ProjectCommandsTest, ImportIntoAWorkThatVanishedBeforeItsPathWasStoredIsNotReportedAsDone) {
  // The work is looked up before the copy and its path stored after it; a work deleted in between leaves
  // the path unstored. The trigger plays that deletion by letting the path write change no row.
  struct Case {
    const char* command;
    const char* column;
    const char* file;
  };
  for (const Case& c : {Case{"import_project_cover", "cover_path", "a.png"},
                        Case{"import_project_bgm", "bgm_path", "a.mp3"}}) {
    StateFixture f;
    auto id = create(f, {{"title", "t"}});
    const fs::path src = f.data_dir().parent_path() / "in" / c.file;
    if (std::string_view(c.file).ends_with(".mp3")) {
      testing::make_tone(src, "0.2");
    } else {
      write_file(src, testing::lying_png(2, 3));
    }
    // RAISE(IGNORE) in a BEFORE trigger drops the row's update without an error, so the statement
    // succeeds with no row changed. The import has to look at the number of changed rows to
    // notice.
    ASSERT_TRUE(exec(f, fmt::format("CREATE TRIGGER vanish BEFORE UPDATE OF {} ON project BEGIN "
                                    "SELECT RAISE(IGNORE); END",
                                    c.column)));
    auto r = f.call(c.command, {{"projectId", id}, {"srcPath", src.string()}});
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value.dump(),
              fmt::format(R"({{"code":"NOT_FOUND","message":"未找到: 作品 '{}' 不存在"}})", id))
        << c.command;
    EXPECT_TRUE(f.call("get_project", {{"id", id}}).value[c.column].is_null()) << c.command;
  }
}

TEST(ProjectCommandsTest, StyleSettersAndImages) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  EXPECT_TRUE(f.call("set_project_art_style", {{"projectId", id}, {"artStyle", "水彩"}}).ok);
  // A prompt of one space is stored as given, unlike a title of spaces, which is refused.
  EXPECT_TRUE(f.call("set_project_style_prompt", {{"projectId", id}, {"stylePrompt", " "}}).ok);
  EXPECT_TRUE(f.call("set_project_style_sample", {{"projectId", id}, {"styleSample", "样本"}}).ok);
  auto p = f.call("get_project", {{"id", id}}).value;
  EXPECT_EQ(p["art_style"], "水彩");
  EXPECT_EQ(p["style_prompt"], " ");
  EXPECT_EQ(p["style_sample"], "样本");
  for (const char* cmd : {"set_project_art_style", "set_project_style_prompt", "set_project_style_sample"}) {
    // One object serves the three commands: each finds its own key in it, and the others are
    // extra.
    ordered_json args = {{"projectId", 55}, {"artStyle", ""}, {"stylePrompt", ""}, {"styleSample", ""}};
    EXPECT_EQ(f.call(cmd, args).value["message"], "未找到: 作品 '55' 不存在") << cmd;
  }
  EXPECT_EQ(f.call("project_has_images", {{"projectId", id}}).value, false);
}

TEST(ProjectCommandsTest, RecycleBinCommands) {
  StateFixture f;
  auto a = create(f, {{"title", "a"}});
  auto b = create(f, {{"title", "b"}});
  EXPECT_EQ(f.call("delete_project", {{"id", a}}).value, nullptr);
  // Deleting moves the work to the bin, and from then on a second delete does not find it.
  EXPECT_EQ(f.call("delete_project", {{"id", a}}).value["message"],
            "未找到: 工程 '" + std::to_string(a) + "' 不存在");
  EXPECT_EQ(f.call("list_projects").value.size(), 1u);
  auto bin = f.call("list_deleted_projects").value;
  ASSERT_EQ(bin.size(), 1u);
  EXPECT_EQ(bin[0]["id"], a);
  // Restoring is for works in the bin; a live one is refused with a message saying so.
  EXPECT_EQ(f.call("restore_project", {{"id", b}}).value["message"],
            "未找到: 工程 '" + std::to_string(b) + "' 不存在或未在回收站");
  EXPECT_EQ(f.call("restore_project", {{"id", a}}).value, nullptr);
  EXPECT_EQ(f.call("list_projects").value.size(), 2u);
}

// Rows of the work in every table the purge covers, plus one row of another work in each.
void plant_work(StateFixture& f, std::int64_t project) {
  const std::string p = std::to_string(project);
  // Two outline lines give two chapters; the first gets a version and the shot, the second is
  // deleted. A failed ASSERT leaves just this helper and not the calling test, so the callers
  // check the counts themselves.
  ASSERT_TRUE(f.call("create_chapters_from_outline", {{"projectId", project}, {"outline", "一\n二"}}).ok);
  auto chapters = f.call("list_chapters", {{"projectId", project}}).value;
  const std::string c = std::to_string(chapters[0]["id"].get<std::int64_t>());
  ASSERT_TRUE(f.call("snapshot_chapter", {{"chapterId", chapters[0]["id"]}, {"source", "manual"}}).ok);
  ASSERT_TRUE(f.call("delete_chapter", {{"id", chapters[1]["id"]}}).ok);  // soft-deleted rows go too
  // The statements run in order on one connection: last_insert_rowid() must follow the shot's
  // insert directly, since another insert in between would hang the media task on the wrong id.
  ASSERT_TRUE(exec(f, "INSERT INTO storyboard_shot (project_id, chapter_id) VALUES (" + p + ", " + c +
                          ");"
                          "INSERT INTO media_task (shot_id, kind) VALUES (last_insert_rowid(), 'video');"
                          "INSERT INTO film_task (project_id, chapter_id) VALUES (" +
                          p + ", " + c +
                          ");"
                          "INSERT INTO character (project_id, name) VALUES (" +
                          p +
                          ", '甲');"
                          "INSERT INTO worldbuilding (project_id, term) VALUES (" +
                          p +
                          ", '灵气');"
                          "INSERT INTO timeline (project_id, event) VALUES (" +
                          p + ", '开端');"));
}

// The rows of a work, each table counted on its own. Media tasks and versions hang off shots and chapters;
// they are counted by the ids they had when the work was planted, so a purge that deletes the parents
// first and orphans them still shows them.
struct WorkRows {
  std::int64_t project = 0;
  std::string media_task_ids;
  std::string version_ids;
};

std::string id_list(StateFixture& f, const std::string& sql) {
  auto text = f.state->db.with([&](db::Connection& c) -> Result<std::string> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    std::string out;
    // step answers false once the rows are used up; an error leaves the lambda at once. Ids 3 and
    // 4 come out as "3,4", and no rows as an empty string.
    for (;;) {
      auto has = st->step();
      if (!has) return fail(has.error());
      if (!*has) break;
      out += (out.empty() ? "" : ",") + std::to_string(db::Row(*st).i64(0));
    }
    return out;
  });
  EXPECT_TRUE(text);
  return text.value_or("");
}

// Call it after planting and before the purge: the ids are found through the work's shots and
// chapters, which are gone afterwards.
WorkRows rows_of(StateFixture& f, std::int64_t project) {
  const std::string p = std::to_string(project);
  return {
      project,
      id_list(
          f,
          "SELECT id FROM media_task WHERE shot_id IN (SELECT id FROM storyboard_shot WHERE project_id = " +
              p + ")"),
      id_list(
          f,
          "SELECT id FROM chapter_version WHERE chapter_id IN (SELECT id FROM chapter WHERE project_id = " +
              p + ")")};
}

std::int64_t count(StateFixture& f, const WorkRows& w) {
  const std::string p = std::to_string(w.project);
  // For a planted work the sum is 10: two chapters, as the deleted one is still a row, and one row
  // from each of the other eight tables. No query filters on deletion, so hidden rows count too.
  const std::string queries[] = {
      "SELECT COUNT(*) FROM media_task WHERE id IN (" + w.media_task_ids + ")",
      "SELECT COUNT(*) FROM chapter_version WHERE id IN (" + w.version_ids + ")",
      "SELECT COUNT(*) FROM storyboard_shot WHERE project_id = " + p,
      "SELECT COUNT(*) FROM film_task WHERE project_id = " + p,
      "SELECT COUNT(*) FROM chapter WHERE project_id = " + p,
      "SELECT COUNT(*) FROM character WHERE project_id = " + p,
      "SELECT COUNT(*) FROM worldbuilding WHERE project_id = " + p,
      "SELECT COUNT(*) FROM timeline WHERE project_id = " + p,
      "SELECT COUNT(*) FROM project WHERE id = " + p,
  };
  std::int64_t n = 0;
  for (const auto& q : queries) n += count_rows(f, q);
  return n;
}

TEST(ProjectCommandsTest, PurgeRemovesEveryRowOfTheWorkOnly) {
  StateFixture f;
  auto doomed = create(f, {{"title", "doomed"}});
  auto kept = create(f, {{"title", "kept"}});
  plant_work(f, doomed);
  plant_work(f, kept);
  const WorkRows doomed_rows = rows_of(f, doomed);
  const WorkRows kept_rows = rows_of(f, kept);
  // An empty list would make the count for its table zero from the start, and the purge check
  // would then prove nothing about it.
  ASSERT_FALSE(doomed_rows.media_task_ids.empty());
  ASSERT_FALSE(doomed_rows.version_ids.empty());
  EXPECT_EQ(count(f, kept_rows), 10);
  EXPECT_EQ(count(f, doomed_rows), 10);

  EXPECT_EQ(f.call("hard_delete_project", {{"id", doomed}}).value, nullptr);  // a live work is purged too
  EXPECT_EQ(count(f, doomed_rows), 0);
  // The other work has rows in the same tables, so a delete that lacks its project condition would
  // show here.
  EXPECT_EQ(count(f, kept_rows), 10);
  EXPECT_EQ(f.call("hard_delete_project", {{"id", doomed}}).value["message"],
            "未找到: 工程 '" + std::to_string(doomed) + "' 不存在");
}

TEST(ProjectCommandsTest, PurgeOfAnUnknownWorkRemovesNothing) {
  // Chapters, story bible and shots may carry the id of a work that does not exist; a purge of that id
  // answers not found and leaves them where they are.
  StateFixture f;
  const std::int64_t orphan = 77;
  plant_work(f, orphan);
  const WorkRows rows = rows_of(f, orphan);
  const auto planted = count(f, rows);
  // One less than for a real work: there is no project row.
  EXPECT_EQ(planted, 9);
  EXPECT_EQ(f.call("hard_delete_project", {{"id", orphan}}).value.dump(),
            R"({"code":"NOT_FOUND","message":"未找到: 工程 '77' 不存在"})");
  EXPECT_EQ(count(f, rows), planted);
  // The list hides the chapter that plant_work deleted, so one of the two is seen although both
  // rows are still there.
  EXPECT_EQ(f.call("list_chapters", {{"projectId", orphan}}).value.size(), 1u);
}

TEST(ProjectCommandsTest, FailedPurgeRemovesNothing) {
  StateFixture f;
  auto id = create(f, {{"title", "t"}});
  plant_work(f, id);
  const WorkRows rows = rows_of(f, id);
  // RAISE(ABORT) undoes just the delete from project. Rows already removed from the other tables
  // come back only if the purge runs in a transaction and rolls it back, which the count of 10
  // checks.
  ASSERT_TRUE(
      exec(f, "CREATE TRIGGER block BEFORE DELETE ON project BEGIN SELECT RAISE(ABORT, 'blocked'); END"));
  auto r = f.call("hard_delete_project", {{"id", id}});
  EXPECT_EQ(r.value["code"], "DATABASE_ERROR");
  EXPECT_EQ(count(f, rows), 10);
  // The connection is usable afterwards and not left inside a transaction.
  ASSERT_TRUE(exec(f, "DROP TRIGGER block"));
  EXPECT_TRUE(f.call("hard_delete_project", {{"id", id}}).ok);
  EXPECT_EQ(count(f, rows), 0);
}

}  // namespace
}  // namespace tz
