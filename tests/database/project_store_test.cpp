/*
 * Checks the project store: creating, editing, searching, deleting and restoring works, the totals
 * counted from their chapters, and the strict reader for project input. Each database test starts
 * from its own StateFixture and works through the store functions, with raw SQL only for rows that
 * need a special shape. Creation fills gaps in the input from fixed defaults and, for the two
 * style texts, from the settings. Deleting moves a work to a recycle bin, from which it can be
 * restored, and most tests read a record back to see what was really stored.
 */
#include "database/project_store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "database/config_store.hpp"
#include "services/app_state.hpp"
#include "shared/json_reader.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

using testing::StateFixture;

// Leaves the remaining optional fields absent, which is what triggers the defaults on creation.
ProjectInput titled(std::string title) {
  ProjectInput in;
  in.title = std::move(title);
  return in;
}

// A work with every field given, none of them a default.
ProjectInput every_field(std::string title) {
  ProjectInput full = titled(std::move(title));
  full.genre = "玄幻";
  full.summary = "s";
  full.word_goal = 100;
  full.status = "连载中";
  full.cover_path = "project_covers/c.png";
  full.art_style = "水墨";
  full.style_prompt = "p";
  full.style_sample = "q";
  full.content_type = "course";
  return full;
}

// Takes several statements in one string as well, which the image test below uses.
Status exec(StateFixture& f, const std::string& sql) {
  return f.state->db.with([&](db::Connection& c) { return c.exec(sql); });
}

TEST(ProjectStoreTest, CreateDefaultsAndUntrimmedTitle) {
  StateFixture f;
  auto& s = *f.state;
  for (const char* blank : {"", "  ", "\u3000"}) {
    // display() puts the kind of error in front of the message, while text() gives the message
    // alone.
    EXPECT_EQ(add_project(s.db, titled(blank)).error().display(), "参数无效: 书名不能为空");
  }
  auto id = add_project(s.db, titled(" 书 "));
  ASSERT_TRUE(id);
  Project p = *get_project_or_not_found(s.db, *id);
  // The title is trimmed for the blank check only and stored with its spaces.
  EXPECT_EQ(p.title, " 书 ");
  EXPECT_EQ(p.status, "草稿");
  EXPECT_EQ(p.genre, "");
  EXPECT_EQ(p.content_type, "novel");
  EXPECT_EQ(p.cover_path, std::nullopt);
  EXPECT_EQ(p.bgm_path, std::nullopt);
  EXPECT_DOUBLE_EQ(p.bgm_volume, 0.2);
  EXPECT_EQ(p.word_count, 0);
  EXPECT_EQ(p.chapter_count, 0);

  // A given empty text stays empty; only absence takes the default.
  ProjectInput given = titled("b");
  given.status = "";
  given.content_type = "kids";
  given.cover_path = "project_covers/x.png";
  Project q = *get_project_or_not_found(s.db, *add_project(s.db, given));
  EXPECT_EQ(q.status, "");
  EXPECT_EQ(q.content_type, "kids");
  EXPECT_EQ(q.cover_path, "project_covers/x.png");
}

TEST(ProjectStoreTest, CreateRefusesACoverPathOutsideTheDataFolder) {
  StateFixture f;
  // One absolute path and three that climb with "..". The third starts inside the covers folder
  // and still ends outside it, and the last uses backslashes, so checking the prefix or forward
  // slashes alone would not be enough.
  for (const char* bad : {"/etc/passwd", "../x.png", "project_covers/../../x.png", "a\\..\\b.png"}) {
    ProjectInput in = titled("t");
    in.cover_path = bad;
    auto r = add_project(f.state->db, in);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput) << bad;
  }
  // A refused path leaves no half-made work behind.
  EXPECT_TRUE(load_projects(f.state->db, std::nullopt)->empty());
}

TEST(ProjectStoreTest, StyleDefaultsReplaceBlankStyleTexts) {
  StateFixture f;
  auto& s = *f.state;
  ProjectInput spaces = titled("t");
  spaces.style_prompt = "  ";
  // No setting: the blank text is stored as given; an absent one is empty.
  Project p = *get_project_or_not_found(s.db, *add_project(s.db, spaces));
  EXPECT_EQ(p.style_prompt, "  ");
  EXPECT_EQ(p.style_sample, "");

  // Settings are read when a work is created, so the next project gets them although its input is
  // the same as before.
  ASSERT_TRUE(set_config(s.db, "default_style_prompt", " 简洁 "));
  ASSERT_TRUE(set_config(s.db, "default_style_sample", "\u3000"));  // blank settings are not used
  p = *get_project_or_not_found(s.db, *add_project(s.db, spaces));
  // The blank prompt of two spaces is replaced by the setting, which is copied with its own outer
  // spaces.
  EXPECT_EQ(p.style_prompt, " 简洁 ");
  // The sample setting is a single full-width space and counts as blank, so the absent sample
  // becomes empty text.
  EXPECT_EQ(p.style_sample, "");

  // Text of the work's own wins over the settings, which are still in place here.
  ProjectInput own = titled("t");
  own.style_prompt = "自己的";
  own.style_sample = "样本";
  p = *get_project_or_not_found(s.db, *add_project(s.db, own));
  EXPECT_EQ(p.style_prompt, "自己的");
  EXPECT_EQ(p.style_sample, "样本");
}

TEST(ProjectStoreTest, UpdateWritesOnlyTheFiveEditedFields) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_project(s.db, every_field("t"));

  // Gives new values to the fields an update must ignore, and leaves genre, summary, word goal and
  // status absent to show what happens to those.
  ProjectInput other = titled("新");
  other.cover_path = "project_covers/other.png";
  other.art_style = "x";
  other.style_prompt = "x";
  other.style_sample = "x";
  other.content_type = "x";
  ASSERT_TRUE(update_project_fields(s.db, id, other));
  Project p = *get_project_or_not_found(s.db, id);
  EXPECT_EQ(p.title, "新");
  // Absent editable fields fall back to their defaults and do not keep the old values: the genre
  // set at creation is gone, and the status returns to the draft one.
  EXPECT_EQ(p.genre, "");
  EXPECT_EQ(p.summary, "");
  EXPECT_EQ(p.word_goal, 0);
  EXPECT_EQ(p.status, "草稿");
  // From here on the values are those given at creation, not those in `other`.
  EXPECT_EQ(p.cover_path, "project_covers/c.png");
  EXPECT_EQ(p.art_style, "水墨");
  EXPECT_EQ(p.style_prompt, "p");
  EXPECT_EQ(p.style_sample, "q");
  EXPECT_EQ(p.content_type, "course");

  EXPECT_EQ(update_project_fields(s.db, id, titled(" ")).error().text(), "书名不能为空");
  EXPECT_EQ(update_project_fields(s.db, 404, titled("x")).error().display(), "未找到: 工程 '404' 不存在");
}

TEST(ProjectStoreTest, SearchUsesLikeWithoutEscaping) {
  StateFixture f;
  auto& s = *f.state;
  ProjectInput a = titled("Alpha 星");
  ProjectInput b = titled("beta");
  // Two spaces in a row stand in this summary and nowhere else, which the blank query below
  // depends on.
  b.summary = "含 两个  空格";
  ASSERT_TRUE(add_project(s.db, a));
  ASSERT_TRUE(add_project(s.db, b));
  ASSERT_TRUE(add_project(s.db, titled("a_c")));
  auto titles = [&](std::optional<std::string> q) {
    std::vector<std::string> out;
    auto projects = load_projects(s.db, q);
    for (const auto& p : *projects) out.push_back(p.title);
    // Sorted here so that the checks do not depend on the order of the listing. Capitals sort
    // before small letters.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles(std::nullopt), (V{"Alpha 星", "a_c", "beta"}));
  EXPECT_EQ(titles(""), (V{"Alpha 星", "a_c", "beta"}));
  // "%" works as the LIKE wildcard and matches everything, just as an empty or absent query does.
  EXPECT_EQ(titles("%"), (V{"Alpha 星", "a_c", "beta"}));
  // SQLite's LIKE ignores case for ASCII letters.
  EXPECT_EQ(titles("ALPHA"), (V{"Alpha 星"}));
  // The query is not trimmed. Two spaces are searched for as they stand, and the match in "beta"
  // comes from its summary, so the search covers more than titles.
  EXPECT_EQ(titles("  "), (V{"beta"}));
  // "Al" fits in the first title and "a_" in the second, while the final "a" of "beta" has no
  // character after it.
  EXPECT_EQ(titles("a_"), (V{"Alpha 星", "a_c"}));  // "_" matches any one character
  EXPECT_EQ(titles("星"), (V{"Alpha 星"}));
}

TEST(ProjectStoreTest, CountsCoverLiveChaptersOnly) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_project(s.db, titled("t"));
  ChapterInput c{id, std::nullopt, "c", "一二三", std::nullopt, std::nullopt};
  ASSERT_TRUE(add_chapter(s.db, c));
  // The same chapter is added twice and one copy deleted. Counting deleted chapters too would give
  // 6 words and 2 chapters.
  auto gone = *add_chapter(s.db, c);
  ASSERT_TRUE(soft_delete_chapter(s.db, gone));
  Project p = *get_project_or_not_found(s.db, id);
  // Words are counted in characters here: three Chinese characters make 3, not their 9 bytes.
  EXPECT_EQ(p.word_count, 3);
  EXPECT_EQ(p.chapter_count, 1);

  // The reading without totals gives every other field as stored.
  const auto other = *add_project(s.db, every_field("全"));
  ASSERT_TRUE(add_chapter(s.db, ChapterInput{other, std::nullopt, "c", "四五", std::nullopt, std::nullopt}));
  Project whole = *get_project_or_not_found(s.db, other);
  std::optional<Project> fields = *load_project_fields(s.db, other);
  ASSERT_TRUE(fields);
  // Zero means "not counted" in this reading, since the work does have a chapter, so its totals
  // must not be shown to anyone.
  EXPECT_EQ(fields->word_count, 0);
  EXPECT_EQ(fields->chapter_count, 0);
  // The totals are the one expected difference. Once they are copied over, the two records must
  // give the same JSON, which compares the rest without naming each field.
  fields->word_count = whole.word_count;
  fields->chapter_count = whole.chapter_count;
  nlohmann::ordered_json a, b;
  to_json(a, whole);
  to_json(b, *fields);
  EXPECT_EQ(a, b);

  // The listings give each work its own totals, the recycle bin's too.
  const auto totals = [](const std::vector<Project>& list) {
    // Keyed by id, so the order of the listing plays no part.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& w : list) out[w.id] = {w.word_count, w.chapter_count};
    return out;
  };
  using Totals = std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>>;
  // Each pair is words, then chapters.
  EXPECT_EQ(totals(*load_projects(s.db, std::nullopt)), (Totals{{id, {3, 1}}, {other, {2, 1}}}));
  // With a search the totals still belong to the matching work alone.
  EXPECT_EQ(totals(*load_projects(s.db, "全")), (Totals{{other, {2, 1}}}));
  ASSERT_TRUE(delete_project(s.db, other));
  EXPECT_EQ(*load_project_fields(s.db, other), std::nullopt);
  // Deleting the work leaves its chapters counted, so the bin can still show its size.
  EXPECT_EQ(totals(*load_deleted_projects(s.db)), (Totals{{other, {2, 1}}}));
}

TEST(ProjectStoreTest, RecycleBin) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_project(s.db, titled("t"));
  auto idtext = std::to_string(id);
  // Restoring a live work fails, and the message covers both reasons: no such work, or one that is
  // not in the bin.
  EXPECT_EQ(restore_project(s.db, id).error().text(), "工程 '" + idtext + "' 不存在或未在回收站");
  ASSERT_TRUE(delete_project(s.db, id));
  // A second delete finds no live row and reports the work as missing.
  EXPECT_EQ(delete_project(s.db, id).error().text(), "工程 '" + idtext + "' 不存在");
  EXPECT_EQ(get_project_or_not_found(s.db, id).error().kind(), AppError::Kind::NotFound);
  EXPECT_TRUE(load_projects(s.db, std::nullopt)->empty());
  EXPECT_EQ(load_deleted_projects(s.db)->size(), 1u);
  // Writers leave a work in the bin alone.
  EXPECT_EQ(assign_project_art_style(s.db, id, "x").error().text(), "作品 '" + idtext + "' 不存在");
  // Reports false instead of an error when the work is not live. The empty cover after the restore
  // below proves that nothing was written.
  EXPECT_EQ(*store_project_cover_path(s.db, id, "project_covers/a.png"), false);
  ASSERT_TRUE(restore_project(s.db, id));
  EXPECT_TRUE(load_deleted_projects(s.db)->empty());
  EXPECT_EQ(get_project_or_not_found(s.db, id)->cover_path, std::nullopt);
}

TEST(ProjectStoreTest, SettersAndVolumeClamp) {
  StateFixture f;
  auto& s = *f.state;
  auto id = *add_project(s.db, titled("t"));
  // Each pair is the volume given and the one stored: values are clamped to 0 to 1, so -0.5
  // becomes 0, 3 becomes 1, and 0.35 passes unchanged.
  const std::pair<double, double> volumes[] = {{-0.5, 0.0}, {3, 1.0}, {0.35, 0.35}};
  for (auto [given, stored] : volumes) {
    ASSERT_TRUE(assign_project_bgm_volume(s.db, id, given));
    EXPECT_DOUBLE_EQ(get_project_or_not_found(s.db, id)->bgm_volume, stored);
  }
  // The setters word this message differently from update and delete, so the text depends on the
  // function called.
  EXPECT_EQ(assign_project_bgm_volume(s.db, 99, 0.5).error().text(), "作品 '99' 不存在");
  // An integer in the column reads as a number.
  ASSERT_TRUE(exec(f, "UPDATE project SET bgm_volume = 1"));
  EXPECT_DOUBLE_EQ(get_project_or_not_found(s.db, id)->bgm_volume, 1.0);

  ASSERT_TRUE(assign_project_style_prompt(s.db, id, "  "));
  ASSERT_TRUE(assign_project_style_sample(s.db, id, ""));
  ASSERT_TRUE(assign_project_art_style(s.db, id, "赛博"));
  Project p = *get_project_or_not_found(s.db, id);
  // Setters store blank text as it is. The defaults from the settings apply at creation only.
  EXPECT_EQ(p.style_prompt, "  ");
  EXPECT_EQ(p.style_sample, "");
  EXPECT_EQ(p.art_style, "赛博");
}

TEST(ProjectStoreTest, HasImagesLooksAtLiveNonBlankPaths) {
  StateFixture f;
  auto& s = *f.state;
  // A project number with no rows at all answers false, not an error.
  EXPECT_EQ(*project_has_images(s.db, 5), false);
  // Three rows that must not count: a path of spaces only, a real path on a deleted character, and
  // an empty path on a shot.
  ASSERT_TRUE(
      exec(f,
           "INSERT INTO character (project_id, name, ref_image_path) VALUES (5, 'a', '   ');"
           "INSERT INTO character (project_id, name, ref_image_path, deleted_at) VALUES (5, 'b', 'x.png', "
           "'2024-01-01');"
           "INSERT INTO storyboard_shot (project_id, chapter_id, image_path) VALUES (5, 1, '');"));
  EXPECT_EQ(*project_has_images(s.db, 5), false);
  ASSERT_TRUE(
      exec(f, "INSERT INTO storyboard_shot (project_id, chapter_id, image_path) VALUES (5, 1, 's.png')"));
  // One usable shot is enough.
  EXPECT_EQ(*project_has_images(s.db, 5), true);
  ASSERT_TRUE(exec(f, "INSERT INTO character (project_id, name, ref_image_path) VALUES (6, 'c', 'r.png')"));
  // A character portrait alone is enough too.
  EXPECT_EQ(*project_has_images(s.db, 6), true);
}

TEST(ProjectStoreTest, InputReaderIsStrict) {
  auto read = [](const char* text) { return read_project_input(*json::parse(text)); };
  EXPECT_EQ(read(R"({"title":"a","title":"b"})").error(), "duplicate field `title`");
  EXPECT_EQ(read(R"({"genre":"x"})").error(), "missing field `title`");
  // 1e3 is a whole number in value, but written as a float it is refused, not rounded or
  // converted.
  EXPECT_EQ(read(R"({"title":"a","word_goal":1e3})").error(),
            "invalid type: floating point `1000.0`, expected i64");
  // null counts as absent, and unknown keys are skipped even when they are repeated. The duplicate
  // rule concerns known fields only.
  auto ok = read(R"({"title":"a","genre":null,"other":1,"other":2,"word_goal":5})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->genre, std::nullopt);
  EXPECT_EQ(ok->word_goal, 5);
  // The array form follows the declared field order.
  auto arr = read(R"(["t","g",null,7,null,null,null,null,null,"kids"])");
  // Ten positions in order: the fourth is the word goal and the tenth the content type. Inserting
  // a field in the middle would shift the meaning of existing arrays.
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->genre, "g");
  EXPECT_EQ(arr->word_goal, 7);
  EXPECT_EQ(arr->content_type, "kids");
}

TEST(ProjectStoreTest, TrimToOption) {
  EXPECT_EQ(trim_to_option(""), std::nullopt);
  EXPECT_EQ(trim_to_option(" \u3000\t"), std::nullopt);
  // Unlike the title check, this returns the trimmed text itself.
  EXPECT_EQ(trim_to_option(" 玄幻 "), "玄幻");
}

}  // namespace
}  // namespace tz
