// Whole editor drafts of small chapters: the timeline, the files as another JSON writer renders them, the
// root and name rules and the editor's index.
#include "services/jianying/draft_export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "database/config_store.hpp"
#include "platform/image_codec.hpp"
#include "services/app_state.hpp"
#include "services/jianying/draft_objects.hpp"
#include "services/jianying/draft_root.hpp"
#include "support/files.hpp"
#include "support/media_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"
#include "support/warn_log.hpp"

namespace tz::jianying {
namespace {

namespace fs = std::filesystem;
using tz::testing::read_file;
using tz::testing::run_tool;
using tz::testing::ScopedEnv;
using tz::testing::ShotWork;
using tz::testing::StateFixture;
using tz::testing::TempDir;

// The assertion needs a void function and leaves only this helper when it fails, not the calling
// test.
void make_png(const fs::path& out, std::uint32_t w, std::uint32_t h) {
  fs::create_directories(out.parent_path());
  // Widening w first makes the product of width, height and 4 a size_t calculation instead of a
  // 32-bit one.
  image_codec::RgbaImage img{w, h, image_codec::PixelBuffer(std::size_t{w} * h * 4, 200)};
  ASSERT_TRUE(image_codec::save(img, image_codec::Format::Png, out));
}

// A user data folder and a drafts folder of the test's own.
class DraftExport : public ::testing::Test {
 protected:
  // The drafts variable has a blank on both sides of the path while the tests expect drafts under
  // the plain path, so the root lookup has to trim it.
  DraftExport()
      : xdg_("XDG_DATA_HOME", (tmp_.path() / "share").c_str()),
        drafts_env_(kDraftsDirEnv, (" " + drafts().string() + " ").c_str()) {
    fs::create_directories(drafts());
  }
  fs::path drafts() const { return tmp_.path() / "drafts"; }
  db::Database& db() { return f_.state->db; }
  const fs::path& data() const { return f_.data_dir(); }
  Result<JianyingDraftResult> run(ShotWork& w, const std::optional<std::string>& name = std::nullopt) {
    // Goes through draft_name_for() as well, so a missing name becomes the default one and a bad
    // name reaches the builder unchanged.
    return build_jianying_draft(db(), data(), w.chapter, draft_name_for(w.chapter, name));
  }
  DraftJson content(const std::string& name) {
    return DraftJson::parse(read_file(drafts() / name / "draft_content.json"));
  }

  // The order of these members matters: both variables are built from tmp_, and the state is
  // created after them. Destruction runs backwards, so the environment is restored before the
  // folder goes away.
  TempDir tmp_;
  ScopedEnv xdg_, drafts_env_;
  StateFixture f_;
};

TEST_F(DraftExport, TimelineOfVideoVoicePhotoSubtitleAndMusic) {
  ShotWork w(db(), data());
  StoryboardShotInput first;
  // Quotes and a line break need escaping twice, because the subtitle is a JSON text stored as a
  // string inside the draft's JSON.
  first.dialogue = "他说：\"走吧\"\n快走";
  const auto s1 = w.shot(first);
  w.image(s1, "storyboard_images/s1.png");
  // The clip is shorter than the voice, 4 s against 6 s, so the test shows which of them sets the
  // length of the shot.
  tz::testing::make_mp4(w.at("storyboard_videos/s1.mp4"), "720x1280", "4");
  tz::testing::make_tone(w.at("storyboard_audios/s1.wav"), "6");
  w.done(s1, "video", "storyboard_videos/s1.mp4");
  w.done(s1, "tts", "storyboard_audios/s1.wav");
  StoryboardShotInput second;
  second.shot_type = "全景";
  // Twelve characters once the blanks around them are trimmed; the style range below counts the
  // trimmed text.
  second.narration = "  一二三四五六七八九十甲乙  ";
  const auto s2 = w.shot(second);
  // Unusual dimensions, so that a default size can't pass for the size read from the file.
  make_png(w.at("storyboard_images/s2.png"), 1081, 721);
  w.image(s2, "storyboard_images/s2.png");
  tz::testing::make_tone(w.at("project_bgm/m.wav"), "30");
  ASSERT_TRUE(store_project_bgm_path(db(), w.project, "project_bgm/m.wav"));
  ASSERT_TRUE(assign_project_bgm_volume(db(), w.project, 1.7));

  auto r = run(w);
  ASSERT_TRUE(r) << r.error().display();
  const std::string name = fmt::format("Marvento_ch{}", w.chapter);
  EXPECT_EQ(r->draft_name, name);
  EXPECT_EQ(r->draft_path, (drafts() / name).string());
  EXPECT_EQ(r->included, 2u);
  EXPECT_EQ(r->total, 2u);

  const auto doc = content(name);
  EXPECT_EQ(doc.size(), 28u);
  EXPECT_EQ(doc["materials"].size(), 45u);
  // Times are in microseconds. Shot 1 lasts as long as its 6 s voice and shot 2, which has none,
  // lasts 3.5 s, together 9,500,000.
  EXPECT_EQ(doc["duration"], 9'500'000);
  const auto& tracks = doc["tracks"];
  ASSERT_EQ(tracks.size(), 4u);
  EXPECT_EQ(tracks[0]["name"], "画面轨");
  EXPECT_EQ(tracks[1]["name"], "配音轨");
  EXPECT_EQ(tracks[2]["name"], "配乐轨");
  EXPECT_EQ(tracks[3]["name"], "字幕轨");

  const auto& pictures = tracks[0]["segments"];
  EXPECT_EQ(pictures[0]["target_timerange"], (DraftJson{{"duration", 4'000'000}, {"start", 0}}));
  // The second picture starts at 6 s and not at 4 s: the clip keeps its own length and leaves a
  // gap until the voice of shot 1 ends.
  EXPECT_EQ(pictures[1]["target_timerange"], (DraftJson{{"duration", 3'500'000}, {"start", 6'000'000}}));
  EXPECT_EQ(tracks[1]["segments"][0]["target_timerange"]["duration"], 6'000'000);
  const auto& subtitles = tracks[3]["segments"];
  // The subtitle covers the whole shot, not just the 4 s of the clip.
  EXPECT_EQ(subtitles[0]["target_timerange"], (DraftJson{{"duration", 6'000'000}, {"start", 0}}));
  EXPECT_EQ(subtitles[1]["target_timerange"], (DraftJson{{"duration", 3'500'000}, {"start", 6'000'000}}));

  const auto& videos = doc["materials"]["videos"];
  EXPECT_EQ(videos[0]["type"], "video");
  EXPECT_EQ(videos[0]["width"], 720);
  EXPECT_EQ(videos[0]["height"], 1280);
  EXPECT_EQ(videos[0]["duration"], 4'000'000);
  EXPECT_EQ(videos[0]["path"], w.at("storyboard_videos/s1.mp4").string());
  EXPECT_EQ(videos[0]["material_name"], "s1.mp4");
  EXPECT_EQ(videos[1]["type"], "photo");
  EXPECT_EQ(videos[1]["width"], 1081);
  EXPECT_EQ(videos[1]["height"], 721);
  // A photo material has a fixed length of three hours, 10,800 s, whatever time its segment takes
  // on the timeline.
  EXPECT_EQ(videos[1]["duration"], 10'800'000'000);

  const auto& texts = doc["materials"]["texts"];
  const auto style0 = DraftJson::parse(texts[0]["content"].get<std::string>());
  EXPECT_EQ(style0["text"], "他说：\"走吧\"\n快走");
  const auto style1 = texts[1]["content"].get<std::string>();
  // Compared as text to fix the order of keys and the 1.0 form of numbers. The range ends at 12
  // because it counts characters; in UTF-8 bytes it would be 36.
  EXPECT_EQ(
      style1,
      R"({"styles":[{"bold":true,"fill":{"alpha":1.0,"content":{"render_type":"solid","solid":{"alpha":1.0,"color":[1.0,1.0,1.0]}}},"italic":false,"range":[0,12],"size":8.0,"strokes":[{"content":{"solid":{"alpha":1.0,"color":[0.0,0.0,0.0]}},"width":0.08}],"underline":false}],"text":"一二三四五六七八九十甲乙"})");

  // Music: played once from the start, cut at the end of the timeline, volume held to 1.0.
  const auto& music = tracks[2]["segments"];
  ASSERT_EQ(music.size(), 1u);
  EXPECT_EQ(music[0]["target_timerange"], (DraftJson{{"duration", 9'500'000}, {"start", 0}}));
  // Compared through dump(), since a JSON integer 1 would equal 1.0 as a number.
  EXPECT_EQ(music[0]["volume"].dump(), "1.0");
  // The material keeps the full 30 s of the file although its segment is cut at 9.5 s. Index 0 is
  // the voice of shot 1.
  EXPECT_EQ(doc["materials"]["audios"][1]["duration"], 30'000'000);

  // Speeds: shot 1 picture, shot 1 voice, shot 2 picture, music.
  const auto& speeds = doc["materials"]["speeds"];
  ASSERT_EQ(speeds.size(), 4u);
  // A segment's first extra reference is the id of its speed. The list follows the shots and not
  // the tracks, so the voice of shot 1 stands between the two pictures.
  EXPECT_EQ(speeds[0]["id"], pictures[0]["extra_material_refs"][0]);
  EXPECT_EQ(speeds[1]["id"], tracks[1]["segments"][0]["extra_material_refs"][0]);
  EXPECT_EQ(speeds[2]["id"], pictures[1]["extra_material_refs"][0]);
  EXPECT_EQ(speeds[3]["id"], music[0]["extra_material_refs"][0]);
}

bool lower_hex_id(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(DraftExport, FilesAreWhatAnotherJsonWriterRenders) {
  ShotWork w(db(), data());
  StoryboardShotInput in;
  // The tab and the quotes have to be escaped while the Chinese characters must stay as they are,
  // as in the Python call below.
  in.dialogue = "「你好」\t\"引号\"";
  const auto s = w.shot(in);
  make_png(w.at("storyboard_images/a.png"), 8, 8);
  w.image(s, "storyboard_images/a.png");
  auto r = run(w, std::string("第一章 草稿"));
  ASSERT_TRUE(r) << r.error().display();
  const fs::path folder = drafts() / "第一章 草稿";
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted before the comparison, which also
  // shows that no temporary file is left behind.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"draft_content.json", "draft_meta_info.json"}));
  for (const auto& file : files) {
    const std::string ours = read_file(folder / file);
    // Python parses the file and writes it again with sorted keys and an indent of two. Equal
    // bytes therefore mean the same key order, number format and escapes, and no line break at the
    // end.
    const std::string python =
        run_tool("python3", {"-c",
                             "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                             "sys.stdout.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False))",
                             (folder / file).string()});
    EXPECT_EQ(ours, python) << file;
  }
  const auto doc = content("第一章 草稿");
  // The draft's own id is upper-case with dashes, 32 digits and 4 dashes, unlike the ids of
  // materials and tracks, which are 32 lower-case digits.
  EXPECT_EQ(doc["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(doc["id"].get<std::string>().find_first_not_of("0123456789ABCDEF-"), std::string::npos);
  EXPECT_TRUE(lower_hex_id(doc["materials"]["videos"][0]["id"]));
  EXPECT_TRUE(lower_hex_id(doc["tracks"][0]["id"]));
  // No voice or music: the picture and subtitle tracks only.
  EXPECT_EQ(doc["tracks"].size(), 2u);
  const auto meta = DraftJson::parse(read_file(folder / "draft_meta_info.json"));
  // The two files of a draft must carry the same id, although each run makes a new one.
  EXPECT_EQ(meta["draft_id"], doc["id"]);
  EXPECT_EQ(meta["draft_name"], "第一章 草稿");
}

TEST_F(DraftExport, NamesThatAreNotOneFolderOrHoldControlCharactersAreRefusedBeforeAnythingIsWritten) {
  ShotWork w(db(), data());
  const auto s = w.shot();
  // Gives the chapter an exportable shot, so that the name is the only reason for a refusal. The
  // image file itself isn't needed for that.
  w.image(s, "storyboard_images/a.png");
  // Backslashes are refused too, although they are ordinary characters in a Linux file name. The
  // name with a NUL needs its explicit length, or the string would end after "a".
  for (const std::string& name :
       std::vector<std::string>{"../x", "a/b", ".", "..", "/abs", "..\\..\\x", "a\\b", std::string("a\0b", 3),
                                "第一章\n草稿", "草稿\r", "a\tb", "a\x7f"}) {
    auto r = run(w, name);
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().is(AppError::Kind::InvalidInput)) << name;
  }
  // Nothing may appear in the drafts folder, nor beside it, where "../x" would have landed.
  EXPECT_TRUE(fs::is_empty(drafts()));
  EXPECT_FALSE(fs::exists(tmp_.path() / "x"));
  // A blank name means the default one; a name with blanks around it is kept as it is.
  EXPECT_EQ(draft_name_for(7, std::string("  ")), "Marvento_ch7");
  EXPECT_EQ(draft_name_for(7, std::string(" a")), " a");
}

TEST_F(DraftExport, ChaptersWithoutAnExportableShot) {
  // In this kind of work a shot counts only with a finished image: a blank path doesn't, and
  // neither does a pending image, even when the shot has a finished video.
  ShotWork novel(db(), data());
  const auto blank = novel.shot();
  novel.image(blank, "   ");
  const auto pending = novel.shot();
  novel.image(pending, "storyboard_images/p.png", "pending");
  novel.done(pending, "video", "storyboard_videos/p.mp4");
  auto r = run(novel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "参数无效: 本章还没有已出图的分镜，无法导出剪映草稿（请先出图）");
  // A chapter that doesn't exist gets the same answer as one without finished images.
  EXPECT_EQ(build_jianying_draft(db(), data(), 999999, "x").error().display(),
            "参数无效: 本章还没有已出图的分镜，无法导出剪映草稿（请先出图）");

  // A work made from materials gets its own message, because its shots can be filled with clips as
  // well as images.
  ShotWork science(db(), data(), "science_video");
  science.shot();
  auto m = run(science);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().display(),
            "参数无效: 本章还没有可导出的分镜，无法导出剪映草稿（请先给分镜填充素材或出图）");
}

TEST_F(DraftExport, MaterialWorkShotWithAClipAndNoImageIsVideo) {
  ShotWork w(db(), data(), "product");
  // Has neither clip nor image, so it counts in the total of 3 but not in the 2 included, and the
  // clip becomes the first video material.
  const auto empty = w.shot();
  const auto clip = w.shot();
  w.done(clip, "video", "materials/missing.mp4");  // the file is gone: default size, own length
  const auto pending = w.shot();
  w.image(pending, "storyboard_images/p.png", "pending");  // a material work takes any image
  auto r = run(w);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->included, 2u);
  EXPECT_EQ(r->total, 3u);
  const auto doc = content(r->draft_name);
  const auto& videos = doc["materials"]["videos"];
  EXPECT_EQ(videos[0]["type"], "video");
  EXPECT_EQ(videos[0]["width"], 1080);
  EXPECT_EQ(videos[0]["height"], 1920);
  // With no file to measure, the clip gets 2.5 s beside the default 1080 by 1920.
  EXPECT_EQ(videos[0]["duration"], 2'500'000);
  EXPECT_EQ(videos[1]["type"], "photo");
  (void)empty;
}

TEST_F(DraftExport, VoiceLengthRules) {
  ShotWork w(db(), data());
  // Adds a shot without dialogue or narration, so the voice file alone decides how long it lasts.
  const auto shot_with = [&](const std::string& voice) {
    StoryboardShotInput in;
    in.shot_type = "全景";
    const auto s = w.shot(in);
    w.image(s, "storyboard_images/x.png");
    w.done(s, "tts", voice);
  };
  // The three files cover the three outcomes: 0.3 s is raised to 0.5 s, 1.2 s is kept, and a file
  // that can't be measured falls back to 2.5 s.
  tz::testing::make_tone(w.at("storyboard_audios/short.wav"), "0.3");
  tz::testing::make_tone(w.at("storyboard_audios/mid.wav"), "1.2");
  w.put("storyboard_audios/bad.wav", "not a wave file at all");
  shot_with("storyboard_audios/short.wav");
  shot_with("storyboard_audios/mid.wav");
  shot_with("storyboard_audios/bad.wav");
  auto r = run(w);
  ASSERT_TRUE(r) << r.error().display();
  const auto doc = content(r->draft_name);
  const auto& voices = doc["tracks"][1]["segments"];
  ASSERT_EQ(voices.size(), 3u);
  EXPECT_EQ(voices[0]["target_timerange"]["duration"], 500'000);
  EXPECT_EQ(voices[1]["target_timerange"]["duration"], 1'200'000);
  EXPECT_EQ(voices[2]["target_timerange"]["duration"], 2'500'000);
  // The shots follow each other without gaps: 0.5 + 1.2 + 2.5 = 4.2 s.
  EXPECT_EQ(doc["duration"], 4'200'000);
}

TEST_F(DraftExport, TheDefaultRootIsCreatedAndTheIndexGetsTheDraft) {
  // Removes the variable for this test, so the root is derived from XDG_DATA_HOME, which the
  // fixture points into its temporary folder.
  ScopedEnv no_variable(kDraftsDirEnv, nullptr);
  const fs::path root = tmp_.path() / "share/JianyingPro/User Data/Projects/com.lveditor.draft";
  ShotWork w(db(), data());
  const auto s = w.shot();
  w.image(s, "storyboard_images/a.png");
  auto r = run(w);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->draft_path, (root / r->draft_name).string());
  EXPECT_TRUE(fs::exists(root / r->draft_name / "draft_content.json"));
  // An export doesn't create the editor's index; it only updates one that is already there.
  EXPECT_FALSE(fs::exists(root / "root_meta_info.json"));

  // An index with two drafts of other folders: the new one goes first, the others keep their order.
  const std::string index_text =
      R"({"all_draft_store":[{"draft_fold_path":"/o/1","x":1},{"draft_fold_path":"/o/2"}],"root_path":"r"})";
  // The temporary stream is closed at the end of this statement, so the content is complete before
  // the mode is set and the inode is read.
  std::ofstream(root / "root_meta_info.json") << index_text;
  ::chmod((root / "root_meta_info.json").c_str(), 0640);
  struct stat before {};
  ::stat((root / "root_meta_info.json").c_str(), &before);
  ASSERT_TRUE(run(w));
  auto index = DraftJson::parse(read_file(root / "root_meta_info.json"));
  ASSERT_EQ(index["all_draft_store"].size(), 3u);
  // Reads the file again at each call, because a further run under the same name replaces the
  // draft and gives it a new id.
  const auto doc_id = [&] {
    return DraftJson::parse(read_file(root / r->draft_name / "draft_content.json"))["id"];
  };
  const auto first_id = doc_id();
  EXPECT_EQ(index["all_draft_store"][0]["draft_id"], first_id);
  EXPECT_EQ(index["all_draft_store"][0].size(), 37u);
  EXPECT_EQ(index["all_draft_store"][1]["x"], 1);
  EXPECT_EQ(index["root_path"], "r");
  struct stat after {};
  ::stat((root / "root_meta_info.json").c_str(), &after);
  // A different inode means that the index was replaced by a new file and not rewritten in place.
  // The new file must then take over the mode of the old one, which the next check covers.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);

  // Again: still three, the new id first.
  ASSERT_TRUE(run(w));
  index = DraftJson::parse(read_file(root / "root_meta_info.json"));
  // The entry for the same draft folder is replaced and not added a second time, so the list holds
  // the new draft and the two foreign ones.
  ASSERT_EQ(index["all_draft_store"].size(), 3u);
  EXPECT_NE(index["all_draft_store"][0]["draft_id"], first_id);
  EXPECT_EQ(index["all_draft_store"][0]["draft_id"], doc_id());
}

TEST(DraftExportCommand, AnswersTheResultRecord) {
  TempDir tmp;
  const fs::path drafts = tmp.path() / "d";
  fs::create_directories(drafts);
  // Both variables are set before the state is created, and all of them are undone in reverse
  // order at the end of the test.
  ScopedEnv env(kDraftsDirEnv, drafts.c_str());
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().c_str());  // the editor's index of the test's own
  StateFixture f;
  ShotWork w(f.state->db, f.data_dir());
  w.image(w.shot(), "storyboard_images/a.png");
  // A null draftName is accepted and means the default name, like a missing one.
  auto r = f.call("export_chapter_jianying_draft", {{"chapterId", w.chapter}, {"draftName", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The answer is compared as text, which fixes the names and the order of its fields. Doubled
  // braces are how fmt writes a single one.
  EXPECT_EQ(r.value.dump(),
            fmt::format(R"({{"draftPath":"{}","draftName":"Marvento_ch{}","included":1,"total":1}})",
                        (drafts / fmt::format("Marvento_ch{}", w.chapter)).string(), w.chapter));
  r = f.call("export_chapter_jianying_draft", {{"chapterId", w.chapter}, {"draftName", "a/b"}});
  // A refused name comes back to the caller as a code, not just as a message.
  EXPECT_EQ(r.value["code"], "INVALID_INPUT");
}

}  // namespace
}  // namespace tz::jianying
