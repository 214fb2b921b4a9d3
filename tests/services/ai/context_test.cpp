// The story context built from a real database: a fixture work against golden texts, the positions of the
// current chapter, the ending cut, the bound on the earlier-chapters list, the soft limit, and the pure
// helpers.
#include "services/ai/context.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"
#include "support/test_state.hpp"

namespace tz {
namespace {

// Tests how the story context for a prompt is put together: works, chapters and story bible
// entries are written to a database through the stores, build_story_context reads them back, and
// the text is compared whole, either with literals or with golden files read byte for byte. Much
// of it is arithmetic in tokens, where a CJK character counts as one and any other as a quarter,
// so the samples are built to land exactly on a limit or just past it. Later tests cover the
// helpers for estimating tokens, cutting excerpts and naming kinds, which take plain values and no
// database.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(TZ_FIXTURES_DIR) + "/story_context/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `n` distinct CJK ideographs, so a cut can be checked by position.
std::string cjk_text(std::size_t n, char32_t first = U'\u4E00') {
  std::u32string s;
  // Starting from the default, the range ends below U+9FFF, so each character counts as a whole
  // token and n characters weigh exactly n tokens.
  for (std::size_t i = 0; i < n; ++i) s.push_back(first + static_cast<char32_t>(i % 20000));
  return utf8::encode(s);
}

class StoryContextTest : public ::testing::Test {
 protected:
  AppState& state() { return *fx_.state; }

  std::int64_t work(const std::string& title, const std::string& genre = "",
                    const std::string& summary = "") {
    ProjectInput in;
    in.title = title;
    in.genre = genre;
    in.summary = summary;
    return add_project(state().db, in).value();
  }
  std::int64_t chapter(std::int64_t project, const std::string& title, const std::string& content = "",
                       const std::string& outline = "", const std::string& summary = "",
                       std::optional<std::int64_t> order_index = std::nullopt) {
    // ChapterInput is filled without the summary, which is stored in a second step once the id is
    // known. Without order_index the store decides the chapter's place.
    ChapterInput in;
    in.project_id = project;
    in.title = title;
    in.content = content;
    in.outline = outline;
    in.order_index = order_index;
    const std::int64_t id = add_chapter(state().db, in).value();
    // An empty summary skips the call, so the chapter stays as add_chapter left it.
    if (!summary.empty()) {
      EXPECT_TRUE(store_chapter_summary(state().db, id, summary));
    }
    return id;
  }
  // The helpers for characters, world entries and events return nothing because ASSERT_TRUE can
  // only be used in a void function. After a failed insert it leaves the helper, but not the test
  // that called it.
  void character(std::int64_t project, const std::string& name, const std::string& role = "",
                 const std::string& one_liner = "", std::vector<std::string> traits = {},
                 const std::string& personality = "", const std::string& appearance = "",
                 const std::string& relations = "", const std::string& notes = "") {
    CharacterInput in;
    in.project_id = project;
    in.name = name;
    in.role = role;
    in.one_liner = one_liner;
    in.traits = std::move(traits);
    in.personality = personality;
    in.appearance = appearance;
    in.relations = relations;
    in.notes = notes;
    ASSERT_TRUE(insert_character(state().db, in));
  }
  // The category is optional so that a missing one and an empty one can both be stored; the
  // fixture work has one of each.
  void world(std::int64_t project, std::optional<std::string> category, const std::string& term,
             const std::string& description) {
    WorldbuildingInput in;
    in.project_id = project;
    in.category = std::move(category);
    in.term = term;
    in.description = description;
    ASSERT_TRUE(insert_worldbuilding(state().db, in));
  }
  void event(std::int64_t project, const std::string& label, const std::string& text) {
    TimelineInput in;
    in.project_id = project;
    in.time_label = label;
    in.event = text;
    ASSERT_TRUE(insert_timeline(state().db, in));
  }

  std::string build(const StoryContextOptions& o) {
    // On an error the message is reported and "<error>" is returned. No expected text equals it,
    // so the caller's comparison fails too, without reading a missing value.
    auto r = build_story_context(state(), o);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or("<error>");
  }

  // The fixture work: 20 characters, 3 world entries, 3 timeline events, 3 chapters; answers the chapter ids.
  std::int64_t fixture_work(std::vector<std::int64_t>& chapters) {
    // The blanks around titles, names and texts are deliberate input: with them, the golden
    // comparison covers trimming as well.
    const std::int64_t p = work("  雪原纪事 ", "奇幻", " 北境雪原上，少年猎人与失忆少女的旅程。\n");
    character(p, "林舟", "主角", "北境少年猎人", {"隐忍", " 善射"}, "沉默坚韧", "黑发，左眉有疤",
              "师从老猎人", "左手有旧伤");
    character(p, "阿雪");
    character(p, "  老罗 ", "", "", {"向导", "酒鬼"});
    character(p, "白夫人", " 反派 ", "", {}, "", "", "", "  知道阿雪的身世  ");
    // Sixteen plain characters follow the four detailed ones and bring the number to 20, well
    // above the 8 that the second preset test asks for.
    for (int i = 5; i <= 20; ++i)
      character(p, "角色" + std::to_string(i), "配角", "第" + std::to_string(i) + "位");
    world(p, "地理", "雪原", "终年积雪，狼群出没。");
    world(p, std::string(""), "寒铁", "");
    world(p, std::nullopt, " 北城 ", " 北境最后一座城。 ");
    event(p, "第一年冬", "雪崩封山");
    event(p, "第二年春", "北城被围");
    event(p, " ", "阿雪醒来");
    chapters.push_back(
        chapter(p, "第一章 雪夜", "林舟在雪夜里救下一个少女。", "救人", "林舟救下失忆的阿雪。"));
    chapters.push_back(
        chapter(p, " 第二章 寒铁 ", "林舟回到村里。\n老罗说起寒铁的传闻。\n\n  ", "", "老罗提起寒铁。"));
    // Has an outline but no content. It is the current chapter of the chapter preset, so the two
    // chapters before it supply the earlier story.
    chapters.push_back(chapter(p, "第三章 出发", "", "  林舟与阿雪动身前往北城，途中遇狼。 "));
    return p;
  }

  testing::StateFixture fx_;
};

// Both presets read the same work: one for writing its third chapter, one for the work as a whole
// with a settings budget of 8.
TEST_F(StoryContextTest, FixtureWorkMatchesGoldenTexts) {
  std::vector<std::int64_t> ch;
  const std::int64_t p = fixture_work(ch);
  EXPECT_EQ(build(chapter_context_options(p, ch[2])), golden("chapter_preset.txt"));
  EXPECT_EQ(build(work_context_options(p, 8)), golden("work_preset.txt"));
}

// A work that is not there gives an empty context and no error. With only a title, the context is
// one line, with no separator for genre, summary or other sections.
TEST_F(StoryContextTest, MissingAndBareWorks) {
  EXPECT_EQ(build(chapter_context_options(987654, std::nullopt)), "");
  const std::int64_t p = work(" 孤本 ");
  EXPECT_EQ(build(chapter_context_options(p, std::nullopt)), "【作品】《孤本》");
  // A soft-deleted work counts as missing.
  ASSERT_TRUE(soft_delete_project(state().db, p));
  EXPECT_EQ(build(chapter_context_options(p, std::nullopt)), "");
}

// The chapter just before the current one is quoted by its ending, and those before that become
// numbered lines. With a single earlier chapter there is no list, and the paragraph follows the
// heading on the same line.
TEST_F(StoryContextTest, PositionOfTheCurrentChapter) {
  const std::int64_t p = work("书");
  const std::int64_t c1 = chapter(p, "一", "甲文", "", "甲事");
  const std::int64_t c2 = chapter(p, "二", "乙文");
  const std::int64_t c3 = chapter(p, "三", "丙文", "丙纲");
  struct Case {
    std::optional<std::int64_t> chapter_id;
    bool include_preceding;
    std::string expected;
  };
  const Case cases[] = {
      {c1, true, "【作品】《书》"},
      {c2, true, "【作品】《书》\n\n【前文脉络】上一章「一」结尾：\n甲文"},
      {c3, true,
       "【作品】《书》\n\n【前文脉络】\n1. 一 — 甲事\n上一章「二」结尾：\n乙文\n\n【本章章纲】丙纲"},
      {c3, false, "【作品】《书》\n\n【本章章纲】丙纲"},
      // No chapter, or one of no chapter in the list: every chapter is earlier.
      {std::nullopt, true, "【作品】《书》\n\n【前文脉络】\n1. 一 — 甲事\n2. 二\n上一章「三」结尾：\n丙文"},
      {424242, true, "【作品】《书》\n\n【前文脉络】\n1. 一 — 甲事\n2. 二\n上一章「三」结尾：\n丙文"},
  };
  for (const auto& c : cases) {
    // Starts from the chapter preset and changes one switch, so the row with false shows that the
    // current outline does not depend on the earlier chapters.
    StoryContextOptions o = chapter_context_options(p, c.chapter_id);
    o.include_preceding = c.include_preceding;
    EXPECT_EQ(build(o), c.expected) << c.chapter_id.value_or(-1);
  }
}

// The previous chapter is shown by its ending, else its summary, else its outline. The third
// chapter has all three, and the test takes them away one by one.
TEST_F(StoryContextTest, PreviousChapterFallbacks) {
  const std::int64_t p = work("书");
  chapter(p, "一", "", "", "甲事");
  const std::int64_t bare = chapter(p, "二");
  const std::int64_t after_bare = chapter(p, "三", "丙文", "丙纲", "丙事");
  const std::int64_t last = chapter(p, "四");
  // The previous chapter has nothing to show: the whole section goes, numbered list included.
  EXPECT_EQ(build(chapter_context_options(p, after_bare)), "【作品】《书》\n\n【本章章纲】丙纲");
  (void)bare;
  // Budget 0: no ending; the summary, else the outline.
  StoryContextOptions o = chapter_context_options(p, last);
  o.preceding_budget = 0;
  EXPECT_EQ(build(o), "【作品】《书》\n\n【前文脉络】\n1. 一 — 甲事\n2. 二\n上一章「三」摘要：丙事");
  // A summary of blanks counts as none, so the outline takes over. The numbered lines are
  // untouched, as they describe other chapters.
  ASSERT_TRUE(store_chapter_summary(state().db, after_bare, "  "));
  EXPECT_EQ(build(o), "【作品】《书》\n\n【前文脉络】\n1. 一 — 甲事\n2. 二\n上一章「三」章纲：丙纲");
}

// The preset's budget for the ending is 1,800 tokens. The mark …… is not counted in it: a full
// 1,800 characters follow the mark.
TEST_F(StoryContextTest, EndingCutToTheBudget) {
  const std::int64_t p = work("书");
  const std::string long_text = cjk_text(3000);
  const std::int64_t prev = chapter(p, "长", long_text);
  const std::int64_t cur = chapter(p, "下");
  // 3,000 characters at one token each are 1,200 too many, so the last 1,800 begin at index 1,200.
  // The cut is made on decoded text, as one character takes several bytes.
  const std::string expected_tail(utf8::encode(utf8::decode(long_text)->substr(1200)));
  EXPECT_EQ(build(chapter_context_options(p, cur)),
            "【作品】《书》\n\n【前文脉络】上一章「长」结尾：\n……" + expected_tail);

  // Exactly at the budget: quoted whole, unmarked.
  ASSERT_TRUE(store_chapter_content(state().db, prev, cjk_text(1800), 1800));
  EXPECT_EQ(build(chapter_context_options(p, cur)),
            "【作品】《书》\n\n【前文脉络】上一章「长」结尾：\n" + cjk_text(1800));

  // Other characters weigh a quarter: 1800 tokens hold 7200 ASCII letters, line breaks included.
  std::string ascii;
  // Every 50th character is a line break, the last one at index 8,999 included. The cut falls at
  // 9,000 - 7,200 = 1,800, which is a letter, so only the end has something to trim.
  for (int i = 0; i < 9000; ++i) ascii.push_back(i % 50 == 49 ? '\n' : static_cast<char>('a' + i % 26));
  ASSERT_TRUE(store_chapter_content(state().db, prev, ascii, 1));
  const std::string ctx = build(chapter_context_options(p, cur));
  const std::string head = "【作品】《书》\n\n【前文脉络】上一章「长」结尾：\n……";
  // Has to hold before the text is cut at the length of head.
  ASSERT_TRUE(ctx.starts_with(head));
  // Trimmed: a cut that begins or ends on a line break loses it.
  EXPECT_EQ(ctx.substr(head.size()), std::string(utf8::trim(std::string_view(ascii).substr(9000 - 7200))));
}

// Characters are taken from the end while their sum stays within the limit. For "abc中文" and 2, the
// two ideographs use it up and c would make 2.25; for 3, "abcd" adds exactly one token and
// everything fits. The walk stops at the first character that is too heavy and does not skip it to
// reach a lighter one.
TEST_F(StoryContextTest, TailWithinTokens) {
  EXPECT_EQ(tail_within_tokens("abc中文", 1), "文");
  EXPECT_EQ(tail_within_tokens("abc中文", 2), "中文");
  EXPECT_EQ(tail_within_tokens("abcd中文", 3), "abcd中文");
  EXPECT_EQ(tail_within_tokens("a中bcd", 1), "bcd");  // the ideograph would pass 1
  EXPECT_EQ(tail_within_tokens("x", 0), "");
}

// The budget of 12 limits the characters, 12 of 20 here. The three world entries are all still
// listed, so they do not use up the characters' share.
TEST_F(StoryContextTest, StoryBibleBudgetAndReads) {
  const std::int64_t p = work("书");
  for (int i = 1; i <= 20; ++i) character(p, "人" + std::to_string(i));
  // An empty description leaves only the term and its category, with no dash after them.
  world(p, "甲", "一", "");
  world(p, "乙", "二", "");
  world(p, "丙", "三", "");
  StoryContextOptions o = work_context_options(p, 12);
  std::string expected = "【作品】《书》\n\n【设定集·角色】\n";
  for (int i = 1; i <= 12; ++i) expected += "- 人" + std::to_string(i) + "\n";
  expected += "【设定集·世界观】\n- 一（甲）\n- 二（乙）\n- 三（丙）";
  EXPECT_EQ(build(o), expected);

  // With budget 0 the story bible is not read at all: a broken character table does not matter.
  ASSERT_TRUE(state().db.with([](db::Connection& c) { return c.run("DROP TABLE character"); }));
  // Called directly, because the build helper would report the expected error as a failure.
  auto broken = build_story_context(state(), o);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is(AppError::Kind::Database));
  o.settings_budget = 0;
  EXPECT_EQ(build(o), "【作品】《书》");
}

TEST_F(StoryContextTest, EarlierChapterListIsBoundedOnLongWorks) {
  // The blurb stands for everything else in the context: the list gets what it leaves under the soft limit,
  // never more than the ceiling and never less than the floor.
  struct Case {
    std::size_t blurb;
    std::uint64_t min_list, max_list;
  };
  // With no blurb the ceiling decides. A blurb of 6,000 leaves 2,000 of the 8,000, less what
  // title, headings and last paragraph take. A blurb of 9,000 leaves nothing, so the floor
  // decides.
  const Case cases[] = {
      {0, kEarlierChaptersMaxTokens - 250, kEarlierChaptersMaxTokens},
      {6000, 8000 - 6000 - 500, 8000 - 6000 - 200},
      {9000, kEarlierChaptersMinTokens - 250, kEarlierChaptersMinTokens},
  };
  for (const auto& c : cases) {
    const std::int64_t p = work("长篇", "", cjk_text(c.blurb));
    // The 59 chapters that could be listed weigh over 200 tokens each, more than 11,800 together.
    // Each summary starts at another character, so a line can be matched to its chapter.
    for (int i = 1; i <= 60; ++i)
      chapter(p, "第" + std::to_string(i) + "章", "", "",
              cjk_text(200, U'\u4E00' + static_cast<char32_t>(i)));
    const std::string ctx = build(chapter_context_options(p, std::nullopt));
    const std::string heading = "【前文脉络】\n";
    const std::size_t start = ctx.find(heading);
    ASSERT_NE(start, std::string::npos);
    // The last chapter has no content, so its summary paragraph marks where the list ends.
    const std::size_t para = ctx.find("上一章「第60章」摘要：");
    ASSERT_NE(para, std::string::npos);
    const std::string list = ctx.substr(start + heading.size(), para - start - heading.size());
    // The chapters nearest the current one, numbered by position, after a note of how many were left out.
    ASSERT_TRUE(list.starts_with("（前 ")) << list.substr(0, 100);
    // stoul reads the digits and stops at the blank after them. The number left out fixes the
    // first line kept: chapters keep their position in the book and are not numbered anew from 1.
    const std::size_t omitted = std::stoul(list.substr(std::string("（前 ").size()));
    EXPECT_NE(list.find("章从略）\n" + std::to_string(omitted + 1) + ". 第" + std::to_string(omitted + 1) +
                        "章 — "),
              std::string::npos);
    EXPECT_TRUE(list.ends_with("\n59. 第59章 — " + cjk_text(200, U'\u4E00' + 59) + "\n"));
    EXPECT_GE(estimate_tokens(list), c.min_list) << c.blurb;
    EXPECT_LE(estimate_tokens(list), c.max_list) << c.blurb;
    // In the last case the blurb alone is over the soft limit, so no list could keep the whole
    // within it.
    if (c.blurb < 8000) {
      EXPECT_LE(estimate_tokens(ctx), kContextSoftLimitTokens) << c.blurb;
    }
  }
}

TEST_F(StoryContextTest, SmallBookInListOrder) {
  // Positions follow order_index, then id; deleted chapters and other works' chapters take no place.
  const std::int64_t p = work("书", "仙侠", "简介文");
  const auto at = [&](const std::string& title, std::int64_t order, const std::string& content = "",
                      const std::string& outline = "", const std::string& summary = "") {
    return chapter(p, title, content, outline, summary, order);
  };
  // Inserted out of order. Sorted by order_index the book reads 甲, 乙, 丙, 丁, 戊; 乙 and 丙 share index
  // 2, and 乙 comes first because it was added first.
  at("乙", 2, "", "", "乙事");
  at("甲", 0);
  const std::int64_t third = at("丙", 2, "", "", " 丙事 ");
  // Its index 1 would put it between 甲 and 乙. Once deleted it gets no number and leaves no gap,
  // and when it is passed as the current chapter the whole book counts as earlier.
  const std::int64_t gone = at("删", 1, "删文", "", "删事");
  ASSERT_TRUE(soft_delete_chapter(state().db, gone));
  at(" 丁 ", 5, "丁文");
  const std::int64_t last = at("戊", 9, "", "戊纲");
  // Exists, but in another work. It must act like an unknown chapter and bring none of its own
  // text into the context.
  const std::int64_t elsewhere = chapter(work("别书"), "外", "外文");

  const std::string head = "【作品】《书》 · 仙侠\n简介：简介文\n\n";
  struct Case {
    std::optional<std::int64_t> chapter_id;
    std::string expected;
  };
  const Case cases[] = {
      {last,
       head +
           "【前文脉络】\n1. 甲\n2. 乙 — 乙事\n3. 丙 — 丙事\n上一章「丁」结尾：\n丁文\n\n【本章章纲】戊纲"},
      {third, head + "【前文脉络】\n1. 甲\n上一章「乙」摘要：乙事"},
      {gone, head + "【前文脉络】\n1. 甲\n2. 乙 — 乙事\n3. 丙 — 丙事\n4. 丁\n上一章「戊」章纲：戊纲"},
      {elsewhere, head + "【前文脉络】\n1. 甲\n2. 乙 — 乙事\n3. 丙 — 丙事\n4. 丁\n上一章「戊」章纲：戊纲"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(chapter_context_options(p, c.chapter_id)), c.expected);
}

// Quarters of a token: 4 for a character that counts whole, 1 for any other.
std::uint64_t quarters(const std::string& s) {
  std::uint64_t q = 0;
  // Decoding gives an optional; it is read without a check because the texts passed in are
  // well-formed UTF-8.
  const auto chars = utf8::decode(s);
  // Whole quarters keep the sum exact. estimate_tokens rounds up, so adding its results line by
  // line would count too much.
  for (char32_t c : *chars) q += is_cjk_char(c) ? 4 : 1;
  return q;
}

// The earlier-chapter list as one that formats every line and then cuts it would write it: whole when it fits
// `budget` quarters, else the nearest lines within the budget less the note's room, after the note.
std::string cut_list(const std::vector<std::string>& lines, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (const auto& l : lines) total += quarters(l);
  std::string out;
  std::size_t first = 0;
  // A total equal to the budget is still whole; the room for the note is only taken off once
  // something has to go.
  if (total > budget) {
    std::uint64_t used = 0;
    // Walks back from the newest line, so first ends as the number of lines left out. The 40
    // quarters cover the note: with a four-digit number it has six whole characters and seven
    // light ones, 24 + 7 = 31.
    first = lines.size();
    while (first > 0 && used + quarters(lines[first - 1]) <= budget - 40) used += quarters(lines[--first]);
    out = "（前 " + std::to_string(first) + " 章从略）\n";
  }
  for (std::size_t i = first; i < lines.size(); ++i) out += lines[i];
  return out;
}

TEST_F(StoryContextTest, LongBookKeepsTheLinesTheBudgetAllows) {
  // Turned into quarters, the unit of cut_list.
  const std::uint64_t budget = kEarlierChaptersMaxTokens * 4;
  // A book of 2,000 chapters, summaries of varied length (some none): the list holds the nearest chapters
  // exactly as a list of every chapter cut to the budget does.
  {
    const std::int64_t p = work("长篇");
    std::vector<std::string> lines;
    std::int64_t current = 0;
    // All 2,000 chapters are written inside one transaction, so they are committed together and
    // not one at a time.
    ASSERT_TRUE(state().db.transaction([&]() -> Status {
      for (int i = 1; i <= 2000; ++i) {
        const std::string title = "第" + std::to_string(i) + "章";
        // Besides every fifth chapter, those divisible by 37 have no summary either, since their
        // length comes out as 0. Their lines must end after the title, without a dash.
        const std::string summary =
            i % 5 == 0 ? "" : cjk_text(static_cast<std::size_t>(i % 37), U'\u4E00' + i);
        current = chapter(p, title, i == 1999 ? "末文" : "", i == 2000 ? "终纲" : "", summary);
        // Chapter 1999 is quoted by its ending and chapter 2000 is the current one, so neither
        // belongs to the list.
        if (i < 1999)
          lines.push_back(std::to_string(i) + ". " + title + (summary.empty() ? "" : " — " + summary) + "\n");
      }
      return {};
    }));
    EXPECT_EQ(build(chapter_context_options(p, current)),
              "【作品】《长篇》\n\n【前文脉络】\n" + cut_list(lines, budget) +
                  "上一章「第1999章」结尾：\n末文" + "\n\n【本章章纲】终纲");
  }
  // A list that fills the budget exactly is kept whole; one quarter more and the farthest chapter, the last
  // one read, is left out.
  const std::int64_t p = work("书");
  const std::int64_t first = chapter(p, "一");
  // The first line is left empty for now, as its length depends on the weight of the other 29.
  std::vector<std::string> lines = {""};
  for (int i = 2; i <= 30; ++i) {
    const std::string summary = cjk_text(80, U'\u4E00' + i);
    chapter(p, "章", "", "", summary);
    lines.push_back(std::to_string(i) + ". 章 — " + summary + "\n");
  }
  // Position 31, the previous chapter when no current one is given. It is quoted after the list
  // and takes nothing from the list's budget.
  chapter(p, "前", "前文");
  std::uint64_t rest = 0;
  for (const auto& l : lines) rest += quarters(l);
  const std::string bare_first = "1. 一 — \n";
  // Keeps the unsigned subtraction in the next step from wrapping to a huge length.
  ASSERT_LT(rest + quarters(bare_first), budget);
  // Each x weighs one quarter, so the fill can bring the list to the budget exactly, which
  // ideographs of four quarters could not do for every remainder.
  const std::string fill(budget - rest - quarters(bare_first), 'x');
  lines[0] = "1. 一 — " + fill + "\n";
  ASSERT_TRUE(store_chapter_summary(state().db, first, fill));
  std::string list;
  for (const auto& l : lines) list += l;
  const std::string tail = "上一章「前」结尾：\n前文";
  EXPECT_EQ(build(chapter_context_options(p, std::nullopt)),
            "【作品】《书》\n\n【前文脉络】\n" + list + tail);
  // One more x makes the total budget + 1. The list is then cut, and the first chapter goes as a
  // whole instead of being shortened.
  ASSERT_TRUE(store_chapter_summary(state().db, first, fill + "x"));
  EXPECT_EQ(build(chapter_context_options(p, std::nullopt)),
            "【作品】《书》\n\n【前文脉络】\n（前 1 章从略）\n" + list.substr(lines[0].size()) + tail);
}

// Passing the soft limit writes one warning with the estimate and the work's id, but the context
// comes back complete.
TEST_F(StoryContextTest, SoftLimitOnlyLogs) {
  std::mutex m;
  std::vector<std::string> warnings;
  // The sink holds references to the two locals above, so it has to be removed before they go out
  // of scope.
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view message) {
    std::lock_guard lock(m);
    if (level == LogLevel::Warn) warnings.push_back(std::string(target) + "|" + std::string(message));
  });
  // "【作品】《" and "》" weigh 6: a title of 7995 ideographs gives 8001.
  const std::int64_t big = work(cjk_text(7995));
  // 7,994 + 6 = 8,000 is exactly the limit and must not warn.
  const std::int64_t fits = work(cjk_text(7994));
  // With a settings budget of 0 the title is all there is, so the weight can be set to the token.
  const std::string ctx = build(work_context_options(big, 0));
  EXPECT_EQ(estimate_tokens(ctx), 8001u);
  EXPECT_EQ(ctx, "【作品】《" + cjk_text(7995) + "》");
  build(work_context_options(fits, 0));
  // Taken out before the warnings are read, and so that later tests do not log into a vector that
  // is gone.
  set_log_sink({});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "tessaly_zoriv_lib::services::ai::context|组装上下文约 8001 tokens，超过软上限 8000（作品 " +
                std::to_string(big) + "）；如频繁出现可调小 settings_budget / preceding_budget");
}

// The sum is rounded up to whole tokens: five letters are 1.25 and give 2, and so does one
// ideograph with one letter. Four line breaks make exactly 1.
TEST(TokenEstimate, Cases) {
  struct Case {
    const char* text;
    std::uint64_t tokens;
  };
  const Case cases[] = {
      {"", 0},         {"abc", 1}, {"abcd", 1}, {"abcde", 2},
      {"中文", 2},     {"中a", 2}, {"，。", 2},  // full-width punctuation counts whole
      {"“…—”", 1},                               // these do not
      {"ｱＡ〇ぁ", 4},                            // half/full-width forms, U+3007, kana
      {"\n\n\n\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
  // Tests both sides of every border: a range's first and last character count whole, their outer
  // neighbours do not. The ideographs from U+20000 up count as light characters.
  const std::pair<char32_t, bool> edges[] = {
      {0x2FFF, false}, {0x3000, true},  {0x30FF, true},  {0x3100, false},  {0x33FF, false},
      {0x3400, true},  {0x4DBF, true},  {0x4DC0, false}, {0x4E00, true},   {0x9FFF, true},
      {0xA000, false}, {0xF8FF, false}, {0xF900, true},  {0xFAFF, true},   {0xFB00, false},
      {0xFF00, true},  {0xFFEF, true},  {0xFFF0, false}, {0x20000, false},
  };
  for (const auto& [c, cjk] : edges)
    EXPECT_EQ(is_cjk_char(c), cjk) << std::hex << static_cast<std::uint32_t>(c);
}

// Two thirds of the limit, rounded down, come from the start and the rest from the end: 4,000
// gives 2,666 and 1,334. A text one character too long loses just that one, yet still gets the
// mark.
TEST(ExcerptHeadTail, Cases) {
  const std::string t6000 = cjk_text(6000);
  EXPECT_EQ(excerpt_head_tail(t6000, 6000), t6000);
  const std::string t6001 = cjk_text(6001);
  const std::u32string u = *utf8::decode(t6001);
  EXPECT_EQ(excerpt_head_tail(t6001, 6000),
            utf8::encode(u.substr(0, 4000)) + "\n……（中间略）……\n" + utf8::encode(u.substr(6001 - 2000)));
  const std::string t9000 = cjk_text(9000);
  const std::u32string v = *utf8::decode(t9000);
  EXPECT_EQ(excerpt_head_tail(t9000, 4000),
            utf8::encode(v.substr(0, 2666)) + "\n……（中间略）……\n" + utf8::encode(v.substr(9000 - 1334)));
  // The 11 are the mark itself, with its two line breaks. It comes on top of the limit, so a cut
  // excerpt is longer than the limit.
  EXPECT_EQ(utf8::count(excerpt_head_tail(t9000, 8000)), 8000u + 11u);
  EXPECT_EQ(excerpt_head_tail("", 0), "");
}

// The excerpt reads a long text from both ends; it must cut exactly where counting from the start would,
// also around ill-formed bytes (each maximal ill-formed part counts as one character).
TEST(ExcerptHeadTail, TailCutMatchesCountingFromTheStart) {
  // The plain version to compare with: it counts all characters and finds both cuts from the
  // front.
  auto by_counting = [](std::string_view text, std::size_t max_chars) {
    const std::size_t n = utf8::count(text);
    if (n <= max_chars) return std::string(text);
    const std::size_t k = 2 * max_chars / 3;
    return std::string(text.substr(0, utf8::byte_offset_of_char(text, k))) + "\n……（中间略）……\n" +
           std::string(text.substr(utf8::byte_offset_of_char(text, n - (max_chars - k))));
  };
  // Joined pieces can merge, for example "\xC3" followed by "\x80" is one valid character. The
  // number of characters therefore can't be told from the 40 pieces and has to be counted.
  const std::string pieces[] = {"a",    "雪",       "🔴",           "\x80", "\xE0\x80", "\xF0\x9F\x94",
                                "\xC3", "\xBF\xBF", "\xED\xA0\x80"};
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    std::string text;
    std::uint32_t x = seed;
    for (int i = 0; i < 40; ++i) {
      // A fixed generator, so a failing seed can be run again. Unsigned overflow is well defined,
      // and the index uses the upper bits because the low bits of such a generator repeat quickly.
      x = x * 1103515245u + 12345u;
      text += pieces[(x >> 16) % std::size(pieces)];
    }
    // A limit of 0 leaves nothing but the mark, and small limits move the cuts through many places
    // in the text.
    for (std::size_t max_chars : {0, 1, 2, 3, 5, 9, 20, 39, 60}) {
      EXPECT_EQ(excerpt_head_tail(text, max_chars), by_counting(text, max_chars)) << seed << " " << max_chars;
    }
  }
}

// Names are matched exactly, so "characters" and "Character" are unknown. If no known kind is left
// the instruction is empty, the same as for no list at all. Known kinds keep the order of the
// request, and a repeated one is named twice.
TEST(KindsInstruction, Cases) {
  using Kinds = std::optional<std::vector<std::string>>;
  EXPECT_EQ(kinds_instruction(std::nullopt), "");
  EXPECT_EQ(kinds_instruction(Kinds(std::vector<std::string>{})), "");
  EXPECT_EQ(kinds_instruction(Kinds({"characters"})), "");
  EXPECT_EQ(kinds_instruction(Kinds({"Character", "x"})), "");
  EXPECT_EQ(kinds_instruction(Kinds({"timeline", "character"})),
            "\n\n本次只需产出以下类别：时间线、角色；其余类别一律返回空数组 []。");
  EXPECT_EQ(kinds_instruction(Kinds({"worldbuilding", "bogus", "worldbuilding"})),
            "\n\n本次只需产出以下类别：世界观、世界观；其余类别一律返回空数组 []。");
}

}  // namespace
}  // namespace tz
