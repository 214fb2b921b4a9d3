// The material library: imports, listing and edits, the prompt tokens, the matching and the chapter fill.
#include "services/materials/material_library.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/app_state.hpp"
#include "support/files.hpp"
#include "support/shot_work.hpp"
#include "support/test_state.hpp"

namespace tz::materials {
namespace {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;
using tz::testing::read_file;
using tz::testing::ShotWork;
using tz::testing::StateFixture;
using tz::testing::TempDir;

// Accepts exactly "materials/mat_", 17 digits, a dot and the extension. For "mov" that is 14 + 17
// + 4 = 35 characters. The digits are not checked to be a real date or time.
bool stamped_material(const std::string& rel, const std::string& ext) {
  const std::string prefix = "materials/mat_", suffix = "." + ext;
  // The exact length comes first: with it, the prefix and the suffix cannot overlap, and the 17
  // characters between them are all that is left to check for digits.
  if (rel.size() != prefix.size() + 17 + suffix.size() || !rel.starts_with(prefix) || !rel.ends_with(suffix))
    return false;
  return rel.substr(prefix.size(), 17).find_first_not_of("0123456789") == std::string::npos;
}

// Source files go to in_ and the library's copies to the state's data directory, so a test can
// tell the copy from the file it was made from.
class Library : public ::testing::Test {
 protected:
  db::Database& db() { return f_.state->db; }
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Binary mode keeps the bytes as given on every platform, which the byte comparisons rely on.
  std::string src(const std::string& name, const std::string& bytes) {
    const auto p = in_.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  StateFixture f_;
  TempDir in_;
};

TEST_F(Library, AddCopiesAndDescribes) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    const char* kind;
    const char* ext;
    const char* title;
  };
  // The extension is lowercased while the title keeps its case (Clip.MOV gives "mov" and "Clip").
  // An extension that is no known video counts as an image and is kept, and a name without one is
  // stored as an mp4 video.
  for (const Case& c : {Case{"Clip.MOV", "video", "mov", "Clip"}, Case{"notes.txt", "image", "txt", "notes"},
                        Case{"bare", "video", "mp4", "bare"}}) {
    const std::string bytes = std::string("bytes of ") + c.name;
    auto item = material_add(db(), f_.data_dir(), src(c.name, bytes), now);
    ASSERT_TRUE(item) << item.error().display();
    EXPECT_EQ(item->kind, c.kind) << c.name;
    EXPECT_TRUE(stamped_material(item->file_path, c.ext)) << item->file_path;
    // file_path is relative to the data directory, so it has to be joined with that directory
    // before the copy can be read.
    EXPECT_EQ(read_file(f_.data_dir() / item->file_path), bytes);
    EXPECT_EQ(item->title, c.title);
    EXPECT_EQ(item->keywords, c.title);
    EXPECT_EQ(item->source, "private");
    EXPECT_TRUE(item->tags.empty());
    EXPECT_FALSE(item->duration);
    // The ordered JSON type keeps the order in which the fields were written, so the list below
    // fixes the order of the keys as well as their names.
    OJson j = *item;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "file_path", "kind", "visual_kind", "source", "title",
                                              "description", "tags", "keywords", "duration", "thumbnail",
                                              "created_at", "updated_at"}));
  }
}

TEST_F(Library, AddInTheSameMillisecondNeverReplaces) {
  // Both imports get this one time, which forces their file stamps to collide.
  const auto now = std::chrono::system_clock::now();
  auto a = material_add(db(), f_.data_dir(), src("a.png", "first"), now);
  auto b = material_add(db(), f_.data_dir(), src("b.png", "second"), now);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->file_path, b->file_path);
  EXPECT_EQ(read_file(f_.data_dir() / a->file_path), "first");
  EXPECT_EQ(read_file(f_.data_dir() / b->file_path), "second");
  // The 14 skipped characters are "materials/mat_". The second import took the next free number
  // instead of overwriting the first file; 17 digits fit in a long long.
  EXPECT_EQ(std::stoll(b->file_path.substr(14, 17)), std::stoll(a->file_path.substr(14, 17)) + 1);
}

TEST_F(Library, AddRefusesWhatIsNoFile) {
  // A directory exists but is no regular file, and it is refused with the same text as a path that
  // does not exist.
  for (const std::string& path : {in_.path().string(), (in_.path() / "missing.mp4").string()}) {
    auto r = material_add(db(), f_.data_dir(), path, std::chrono::system_clock::now());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效: 素材文件不存在");
  }
  // A refused import must leave no row behind either.
  EXPECT_TRUE(query_material_library(db(), std::nullopt)->empty());
}

TEST_F(Library, ListUpdateDelete) {
  const auto now = std::chrono::system_clock::now();
  auto axb = material_add(db(), f_.data_dir(), src("axb.png", "1"), now);
  auto other = material_add(db(), f_.data_dir(), src("other.png", "2"), now);
  ASSERT_TRUE(axb && other);
  // The underscore works as a one-character wildcard here: "a_b" finds "axb", although no title
  // holds that text literally.
  auto found = query_material_library(db(), std::string("a_b"));
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().id, axb->id);
  // A search of blanks alone counts as no search and lists everything.
  auto all = query_material_library(db(), std::string("   "));
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->front().id, other->id);  // newest first

  // Only the fields set in the input are written; the unset ones keep their stored values.
  MaterialInput in;
  // The tag itself has a bare quote. Stored as JSON it gets a backslash before it, and the search
  // below looks for that pair, so it must run before the next update replaces the tags.
  in.tags = std::vector<std::string>{"引\"号"};
  in.visual_kind = "图表";
  ASSERT_TRUE(*update_material(db(), axb->id, in));
  // A quote only the tags' JSON text holds.
  EXPECT_EQ(query_material_library(db(), std::string("\\\""))->size(), 1u);

  // An array is read by position: title, description, tags, keywords, visual kind. A null leaves
  // its field alone, which is why the kind set by the first update is still there afterwards.
  auto by_array = read_material_input(OJson::parse(R"(["新标题", null, ["x"], "kw", null])"));
  ASSERT_TRUE(by_array);
  ASSERT_TRUE(*update_material(db(), axb->id, *by_array));
  auto item = **load_material(db(), axb->id);
  EXPECT_EQ(item.title, "新标题");
  EXPECT_EQ(item.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(item.keywords, "kw");
  EXPECT_EQ(item.visual_kind, "图表");

  // An empty string is a value and clears the title, unlike a null or an absent key.
  ASSERT_TRUE(*update_material(db(), axb->id, *read_material_input(OJson::parse(R"({"title":""})"))));
  EXPECT_EQ((**load_material(db(), axb->id)).title, "");
  // An update with no fields still answers true because the row exists. An unknown id answers
  // false and is not an error.
  EXPECT_TRUE(*update_material(db(), axb->id, *read_material_input(OJson::object())));
  EXPECT_FALSE(*update_material(db(), 99999, in));
  // Input that is neither an object nor an array is refused, and so is a field of the wrong type,
  // before any row is touched.
  EXPECT_FALSE(read_material_input(OJson::parse(R"("x")")));
  EXPECT_FALSE(read_material_input(OJson::parse(R"({"tags":"x"})")));

  EXPECT_TRUE(*soft_delete_material(db(), axb->id));
  // A deleted row no longer counts as present, so the second delete answers false, and the listing
  // leaves it out.
  EXPECT_FALSE(*soft_delete_material(db(), axb->id));
  EXPECT_EQ(query_material_library(db(), std::nullopt)->size(), 1u);
}

TEST_F(Library, TagsThatAreNoListReadAsEmpty) {
  auto item = material_add(db(), f_.data_dir(), src("a.png", "1"), std::chrono::system_clock::now());
  // MaterialInput takes tags only as a list of strings, so the malformed text has to be written
  // with SQL. One bad row must not make the whole listing fail.
  ASSERT_TRUE(db().with([&](db::Connection& c) {
    return c.run("UPDATE material_library SET tags = 'not json' WHERE id = ?1", item->id);
  }));
  EXPECT_TRUE(query_material_library(db(), std::nullopt)->front().tags.empty());
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct TokenCase {
  const char* name;
  const char* prompt;
  std::vector<std::string> tokens;
};

class Tokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokens, OfPrompt) {
  // The comparison depends on order: tokens are expected without duplicates and sorted by their
  // UTF-8 bytes, so digits and Latin letters come before CJK text.
  EXPECT_EQ(shot_match_tokens(GetParam().prompt), GetParam().tokens);
}

// A CJK run is cut into overlapping pairs, so 柱状图 gives 柱状 and 状图, while a run of one character
// stays whole, as 年 does. A change of script ends a run: AI绘画Demo版 gives ai, 绘画, demo and 版. Latin
// words are lowercased, and those of one letter are dropped.
INSTANTIATE_TEST_SUITE_P(
    Material, Tokens,
    ::testing::Values(
        TokenCase{"chart_prompt", "2024 年 销量 柱状图", {"2024", "年", "柱状", "状图", "销量"}},
        TokenCase{"single_cjk", "猫", {"猫"}}, TokenCase{"one_letter_words_dropped", "a AI b", {"ai"}},
        TokenCase{"punctuation_only", "，。！？…", {}},
        TokenCase{"mixed_runs", "AI绘画Demo版", {"ai", "demo", "版", "绘画"}},
        TokenCase{"kana_is_cjk", "カメラ", {"カメ", "メラ"}},
        TokenCase{"duplicates_dropped", "数据 数据 data DATA", {"data", "数据"}},
        TokenCase{"unicode_lower", "ÉCOLE Straße", {"straße", "école"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds an item in memory without a database. The fields not passed here stay at their defaults.
MaterialLibraryItem item(std::string title, std::string visual_kind = "", std::string keywords = "") {
  MaterialLibraryItem m;
  m.title = std::move(title);
  m.visual_kind = std::move(visual_kind);
  m.keywords = std::move(keywords);
  return m;
}

TEST(MaterialKind, ByOwnKindOrKeywords) {
  // An item's own kind wins and is trimmed. Without one, the kind is derived from telling words in
  // the title, the keywords or the tags, and it is empty when none is found.
  EXPECT_EQ(item_visual_kind(item("x", " 录屏 ")), "录屏");
  EXPECT_EQ(item_visual_kind(item("销量柱状对比")), "图表");
  EXPECT_EQ(item_visual_kind(item("x", "", "PPT 模板")), "课件");
  EXPECT_EQ(item_visual_kind(item("Ppt")), "");  // case-sensitive
  EXPECT_EQ(item_visual_kind(item("原理示意图")), "示意");
  MaterialLibraryItem tagged = item("x");
  tagged.tags = {"手写"};
  EXPECT_EQ(item_visual_kind(tagged), "板书");
}

TEST(MaterialMatch, ScoresAndConfidence) {
  // The first item holds every token in its description, which gives no kind.
  MaterialLibraryItem all = item("资料");
  all.description = "2024 年 销量 柱状图";
  const std::vector<MaterialLibraryItem> items = {all, item("年度", "图表"), item("近景 街道"),
                                                  item("黑板", "板书")};
  // The records keep the order of the items, so the record number in a match is the item's index
  // in this list.
  const auto records = build_match_records(items);
  // Kind 图表 with one hit (101) beats all five hits without kind (5); one hit of five tokens is weak.
  auto chart = best_material(shot_query("", "【图表】2024 年 销量 柱状图", ""), records);
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->record, 1u);
  EXPECT_TRUE(chart->low_confidence);
  // No kind: the item with all hits, strong.
  auto plain = best_material(shot_query("", "2024 年 销量 柱状图", ""), records);
  EXPECT_EQ(plain->record, 0u);
  EXPECT_FALSE(plain->low_confidence);
  // A kind and no tokens: only the shot type can match (base 2.0).
  auto by_type = best_material(shot_query("录屏", "", " 近景 "), records);
  ASSERT_TRUE(by_type);
  EXPECT_EQ(by_type->record, 2u);
  // Another kind is only a reserve, always weak.
  auto reserve = best_material(shot_query("录屏", "黑板", ""), records);
  // The one token 黑板 is found, so the share of hits is full; the match is weak only because the
  // item's kind is 板书 and not 录屏.
  ASSERT_TRUE(reserve);
  EXPECT_EQ(reserve->record, 3u);
  EXPECT_TRUE(reserve->low_confidence);
  // With no hit at all there is no match, rather than a lowest-scored one.
  EXPECT_FALSE(best_material(shot_query("", "海洋", ""), records));
  // Equal scores: the first listed (newer) item.
  const auto twins = build_match_records({item("海洋 A"), item("海洋 B")});
  EXPECT_EQ(best_material(shot_query("", "海洋", ""), twins)->record, 0u);
  // Two hits of five tokens are weak, three are not.
  const auto some = build_match_records({item("aa bb"), item("aa bb cc")});
  // Each call gets a single record, so the other cannot win. The shares are 2/5 = 0.4 and 3/5 =
  // 0.6, and the limit for a weak match lies between them.
  EXPECT_TRUE(best_material(shot_query("", "aa bb zz yy xx", ""), {some[0]})->low_confidence);
  EXPECT_FALSE(best_material(shot_query("", "aa bb cc yy xx", ""), {some[1]})->low_confidence);
}

TEST(MaterialFill, ChapterOfAScienceWork) {
  StateFixture f;
  db::Database& db = f.state->db;
  TempDir in;
  // Imports a file and then applies the edits. The returned item was read before the update, so
  // its title is out of date; only its file path may be relied on. The lambda returns a value, so
  // ASSERT macros cannot be used inside it.
  const auto add = [&](const std::string& name, const MaterialInput& input) {
    const auto p = in.path() / name;
    std::ofstream(p) << name;
    auto it = material_add(db, f.data_dir(), p.string(), std::chrono::system_clock::now());
    EXPECT_TRUE(it);
    EXPECT_TRUE(update_material(db, it->id, input));
    return *it;
  };
  MaterialInput chart_in, all_in, board_in;
  chart_in.visual_kind = "图表";
  chart_in.title = "年度数据";
  all_in.title = "资料";
  all_in.description = "2024 年 销量 柱状图";
  board_in.visual_kind = "板书";
  board_in.title = "操作 讲解";
  const auto chart = add("chart.mp4", chart_in);
  // This material holds every token of the first shot but has no kind, so it is the rival that the
  // chart has to beat.
  const auto all = add("all.mp4", all_in);
  const auto board = add("board.mp4", board_in);
  (void)all;

  ShotWork w(db, f.data_dir(), "science_video");
  // Each shot takes another path: a matches by kind with a single hit, b finds only a material of
  // another kind, c has no tokens at all, and d already has a finished video.
  StoryboardShotInput s1, s2, s3;
  s1.image_prompt = "【图表】2024 年 销量 柱状图";
  s2.visual_kind = "录屏";
  s2.image_prompt = "操作 讲解 步骤";
  s3.image_prompt = "！？……";
  const auto a = w.shot(s1), b = w.shot(s2), c = w.shot(s3), d = w.shot();
  w.done(d, "video", "storyboard_videos/d.mp4");

  auto r = material_fill_chapter(db, w.chapter);
  ASSERT_TRUE(r) << r.error().display();
  // Weak matches are filled as well as listed, so the counts add up as 2 filled + 1 already + 1
  // unmatched = 4. The doubled braces are fmt's escape for literal ones.
  EXPECT_EQ(OJson(*r).dump(),
            fmt::format(R"({{"total":4,"filled":2,"already":1,"low_confidence":[{},{}],"unmatched":[{}]}})",
                        a, b, c));
  const auto ta = *load_shot_media_tasks(db, a, "video");
  ASSERT_EQ(ta.size(), 1u);
  // The task points at the library's own file, so filling a shot makes no second copy of it. No
  // provider was involved, hence the empty provider id.
  EXPECT_EQ(ta[0].result_path, chart.file_path);
  EXPECT_EQ(ta[0].status, "done");
  EXPECT_FALSE(ta[0].provider_id);
  EXPECT_EQ(load_shot_media_tasks(db, b, "video")->front().result_path, board.file_path);
  EXPECT_TRUE(load_shot_media_tasks(db, c, "video")->empty());

  // The two shots filled before now count as already done, giving 1 + 2 = 3. Weak matches are
  // reported only by the run that fills them.
  auto again = material_fill_chapter(db, w.chapter);
  ASSERT_TRUE(again);
  EXPECT_EQ(OJson(*again).dump(),
            fmt::format(R"({{"total":4,"filled":0,"already":3,"low_confidence":[],"unmatched":[{}]}})", c));

  ShotWork novel(db, f.data_dir(), "novel");
  novel.shot();
  EXPECT_EQ(material_fill_chapter(db, novel.chapter).error().display(),
            "参数无效: 一键铺满仅用于素材类作品（科普 / 带货 / 课程）");
  // A chapter that does not exist gets the same refusal as one of the wrong kind of work.
  EXPECT_EQ(material_fill_chapter(db, 999999).error().display(),
            "参数无效: 一键铺满仅用于素材类作品（科普 / 带货 / 课程）");
}

// The fills are written together, but a write that fails keeps the ones before it (as a fill shot by shot
// would): the shots before the refused one have their video, the refused one and those after it have none,
// and a second fill completes the chapter once the refusal is gone.
TEST(MaterialFill, AFailedWriteKeepsTheShotsFilledBeforeIt) {
  StateFixture f;
  db::Database& db = f.state->db;
  TempDir in;
  const auto p = in.path() / "sea.mp4";
  std::ofstream(p) << "sea";
  auto item = material_add(db, f.data_dir(), p.string(), std::chrono::system_clock::now());
  ASSERT_TRUE(item);
  MaterialInput sea;
  sea.title = "海洋";
  ASSERT_TRUE(update_material(db, item->id, sea));

  ShotWork w(db, f.data_dir(), "product");
  StoryboardShotInput in_sea;
  in_sea.image_prompt = "海洋";
  // One material may serve several shots: all three match the same file.
  const auto a = w.shot(in_sea), b = w.shot(in_sea), c = w.shot(in_sea);
  // Only the middle shot's insert is refused, so the test can tell the writes before it from those
  // after it. In SQLite, ABORT undoes just the failing statement and leaves the transaction open,
  // so the row written for the first shot can survive.
  ASSERT_TRUE(db.with([&](db::Connection& conn) {
    return conn.exec(fmt::format(
        "CREATE TRIGGER refuse BEFORE INSERT ON media_task WHEN NEW.shot_id = {} BEGIN SELECT RAISE(ABORT, "
        "'refused'); END",
        b));
  }));
  auto r = material_fill_chapter(db, w.chapter);
  ASSERT_FALSE(r);
  // The trigger's own message has to reach the caller.
  EXPECT_NE(r.error().display().find("refused"), std::string::npos) << r.error().display();
  EXPECT_EQ(load_shot_media_tasks(db, a, "video")->size(), 1u);
  EXPECT_EQ(load_shot_media_tasks(db, a, "video")->front().status, "done");
  EXPECT_TRUE(load_shot_media_tasks(db, b, "video")->empty());
  // The fill stops at the first refused write and does not go on to later shots.
  EXPECT_TRUE(load_shot_media_tasks(db, c, "video")->empty());

  ASSERT_TRUE(db.with([](db::Connection& conn) { return conn.exec("DROP TRIGGER refuse"); }));
  auto again = material_fill_chapter(db, w.chapter);
  ASSERT_TRUE(again) << again.error().display();
  // The first shot is skipped as already done, and the other two are filled. Their one token is
  // found, so neither is weak.
  EXPECT_EQ(OJson(*again).dump(), R"({"total":3,"filled":2,"already":1,"low_confidence":[],"unmatched":[]})");
}

TEST(MaterialCommands, UpdateTakesObjectOrArray) {
  StateFixture f;
  TempDir in;
  std::ofstream(in.path() / "x.png") << "x";
  auto added = f.call("material_add", {{"srcPath", (in.path() / "x.png").string()}});
  ASSERT_TRUE(added.ok) << added.value.dump();
  const auto id = added.value["id"].get<std::int64_t>();
  auto r =
      f.call("material_update", {{"id", id}, {"input", OJson::parse(R"(["t", "d", ["a"], "k", "图表"])")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, true);
  // A plain number is refused, and the listing below still shows the description written by the
  // edit before it.
  r = f.call("material_update", {{"id", id}, {"input", 5}});
  EXPECT_FALSE(r.ok);
  auto list = f.call("material_list", {{"search", nullptr}});
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["description"], "d");
  EXPECT_EQ(f.call("material_delete", {{"id", id}}).value, true);
  // Deleting twice is answered with false, not with an error.
  EXPECT_EQ(f.call("material_delete", {{"id", id}}).value, false);
}

}  // namespace
}  // namespace tz::materials
