/*
 * Checks how YAML front matter becomes a NovelMeta, at two levels. parse_novel_meta_yaml reads
 * bare YAML and reports a failure as a plain string; split_front_matter cuts a fenced block off
 * the top of a novel, has it read, and returns the metadata with the remaining body or an
 * AppError. Tables fix how scalars, lists and maps turn into text, and which shapes are refused.
 * The last tests build inputs of exact size to reach the limits on bytes, nodes, nesting and alias
 * expansion.
 */
#include "services/io/front_matter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tz::io {
namespace {

// ASSERT needs a function returning void, so a failure is recorded with EXPECT and an empty
// NovelMeta is returned. The caller's own checks then run on empty fields instead of reading a
// missing value.
NovelMeta parse_ok(const std::string& yaml) {
  auto m = parse_novel_meta_yaml(yaml);
  EXPECT_TRUE(m.has_value()) << yaml << "\n-> " << (m ? "" : m.error());
  return m ? *m : NovelMeta{};
}

TEST(FrontMatterSplitTest, BlocksAndBodies) {
  struct Case {
    const char* name;
    std::string text;
    bool has_meta;
    std::string title;
    std::string body;
  };
  // The opening fence has to be the very first line, with three hyphens and no indent, though
  // spaces may follow it. When a block is found, the body loses its leading white space and its
  // final line break. When none is found, the text comes back whole, final line break included,
  // and only CRLF is turned into LF.
  const std::vector<Case> cases = {
      {"block then blank lines", "---\ntitle: 雪夜\n---\n\n\n第一章……", true, "雪夜", "第一章……"},
      {"CRLF as LF", "---\r\ntitle: 雪夜\r\n---\r\n\r\n第一章\r\n内容\r\n", true, "雪夜", "第一章\n内容"},
      {"no closing line", "---\ntitle: x\n  body\n", false, "", "---\ntitle: x\n  body\n"},
      {"no closing line, CRLF normalised", "---\r\ntitle: x\r\n", false, "", "---\ntitle: x\n"},
      {"fence with trailing spaces opens", "---   \ntitle: a\n---\nb", true, "a", "b"},
      {"indented fence does not open", " ---\ntitle: a\n---\nb", false, "", " ---\ntitle: a\n---\nb"},
      {"four hyphens do not open", "----\ntitle: a\n---\nb", false, "", "----\ntitle: a\n---\nb"},
      {"blank first line", "\n---\ntitle: a\n---\nb", false, "", "\n---\ntitle: a\n---\nb"},
      {"empty block", "---\n---\nbody", true, "", "body"},
      {"blank block", "---\n   \n---\nbody", true, "", "body"},
      {"final line break dropped", "---\ntitle: a\n---\nx\ny\n", true, "a", "x\ny"},
      {"trailing white space of the body stays", "---\ntitle: a\n---\n  x  ", true, "a", "x  "},
      {"plain text", "第一章\n内容", false, "", "第一章\n内容"},
      {"empty text", "", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = split_front_matter(c.text);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
    EXPECT_EQ(r->meta.has_value(), c.has_meta) << c.name;
    if (r->meta) {
      EXPECT_EQ(r->meta->title, c.title) << c.name;
    }
    EXPECT_EQ(r->body, c.body) << c.name;
  }
}

TEST(FrontMatterSplitTest, MalformedBlocksFailWithTheReadersText) {
  // Several rows are close to input that is accepted. A comment alone fails while an empty or
  // blank block reads as empty metadata. An explicit "~" for the list or for an item fails, while
  // the same place left empty is accepted. A repeated known key fails, while a repeated unknown
  // one is ignored.
  const std::vector<std::string> blocks = {
      "# only a comment\n",    "title: [a, b]\n",         "title: a\ntitle: b\n",
      "characters: 张三\n",    "characters:\n  - 张三\n", "characters: ~\n",
      "characters:\n  a: b\n", "timeline:\n  - [x]\n",    "- a\n- b\n",
      "just a scalar\n",       "title: [unclosed\n",      "characters:\n  - name: a\n    name: b\n",
      "characters: &c ~\n",    "characters:\n  - &i ~\n", ",\n",
      ",title: a\n",
  };
  for (const auto& b : blocks) {
    // Each block ends in its own line break, which puts the closing fence on a line of its own. A
    // row without one would lose the fence and come back as plain body text.
    auto r = split_front_matter("---\n" + b + "---\n正文");
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput) << b;
    EXPECT_TRUE(r.error().display().starts_with("参数无效: front-matter YAML 解析失败: "))
        << r.error().display();
  }
}

TEST(FrontMatterTest, TitleFieldsTakeTheScalarAsWritten) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Nothing is typed here: 007 keeps its zeros, and "~" and "null" stay as text. Quotes are
  // removed but the spaces inside them stay, and an anchor such as &t is not part of the value.
  const std::vector<Case> cases = {
      {"2024", "2024"},
      {"007", "007"},
      {"true", "true"},
      {"~", "~"},
      {"null", "null"},
      {"", ""},
      {"\"  雪夜  \"", "  雪夜  "},
      {"'a: b'", "a: b"},
      {"3.0", "3.0"},
      {"|\n  line\n", "line\n"},
      {"&t ~", "~"},
      {"&t null", "null"},
      {"&t", ""},
  };
  for (const auto& c : cases) {
    NovelMeta m = parse_ok("title: " + c.value + "\ngenre: x\n");
    EXPECT_EQ(m.title, c.expected) << c.value;
    // The genre line follows each value directly, so this shows that an empty value, a block
    // scalar or a bare anchor did not swallow the next key.
    EXPECT_EQ(m.genre, "x");
  }
  EXPECT_EQ(parse_ok("title:\nnull: 1\n").title, "");  // an empty value followed by a key spelled null
  EXPECT_EQ(parse_ok("a: &t 雪夜\ntitle: *t\n").title, "雪夜");
  EXPECT_EQ(parse_ok("a: &t ~\ntitle: *t\n").title, "~");
}

TEST(FrontMatterTest, SeedTextsAreTypedByTheCoreSchema) {
  struct Case {
    std::string value;
    std::string expected;
  };
  // Plain nulls and non-finite numbers become empty, and integers are rewritten in decimal: 0x1F
  // is 16 + 15 = 31 and 0o17 is 8 + 7 = 15. A quoted value skips the typing. Lists join with 、 and
  // leave out empty items. Maps join their entries with ； in key order and not as written, so 张三
  // comes out first even when 李四 is written first, and a null value leaves the key alone.
  const std::vector<Case> cases = {
      {"~", ""},
      {"null", ""},
      {"NULL", ""},
      {"", ""},
      {"true", "true"},
      {"FALSE", "false"},
      {"yes", "yes"},
      {"3.0", "3.0"},
      {"0.5", "0.5"},
      {"1e3", "1000.0"},
      {"1e21", "1e21"},
      {".inf", ""},
      {"-.INF", ""},
      {".nan", ""},
      {"42", "42"},
      {"-7", "-7"},
      {"+5", "5"},
      {"0x1F", "31"},
      {"0o17", "15"},
      {"0b101", "5"},
      {"007", "007"},
      {"'42'", "42"},
      {"\"~\"", "~"},
      {"  张三  ", "张三"},
      {"\" 张三 \"", " 张三 "},
      {"[张三, 李四]", "张三、李四"},
      {"[张三, '', ~, 李四]", "张三、李四"},
      {"{张三: 朋友, 李四: 对手}", "张三：朋友；李四：对手"},
      {"{李四: 对手, 张三: ~}", "张三；李四：对手"},
      {"[[a, b], {k: v}]", "a、b、k：v"},
  };
  for (const auto& c : cases) {
    // The same value goes into two fields, so a conversion applied to only one of them would show
    // up.
    NovelMeta m = parse_ok("characters:\n  - name: " + c.value + "\n    relations: " + c.value + "\n");
    ASSERT_EQ(m.characters.size(), 1u) << c.value;
    EXPECT_EQ(m.characters[0].name, c.expected) << c.value;
    EXPECT_EQ(m.characters[0].relations, c.expected) << c.value;
  }
}

TEST(FrontMatterTest, TraitsBecomeLists) {
  struct Case {
    std::string value;
    std::vector<std::string> expected;
  };
  // A plain string is cut at separators such as ，, / and |, and its parts are trimmed, with empty
  // ones dropped. A real list is taken item by item: a quoted item keeps its spaces, and a nested
  // list becomes one joined entry instead of adding several.
  const std::vector<Case> cases = {
      {"勇敢，善良 / 聪明|", {"勇敢", "善良", "聪明"}},
      {"[\" 勇敢 \", \"\", [聪明, 果断]]", {" 勇敢 ", "聪明、果断"}},
      {"5", {"5"}},
      {"~", {}},
      {"", {}},
      {"true", {"true"}},
      {"{a: b}", {"a：b"}},
  };
  for (const auto& c : cases) {
    NovelMeta m = parse_ok("characters:\n  - traits: " + c.value + "\n");
    ASSERT_EQ(m.characters.size(), 1u) << c.value;
    EXPECT_EQ(m.characters[0].traits, c.expected) << c.value;
  }
}

TEST(FrontMatterTest, WholeMetaWithSeedsAndIgnoredKeys) {
  NovelMeta m = parse_ok(
      "title: 雪夜\n"
      "genre: 武侠\n"
      "summary: 一场雪\n"
      "cover: covers/a.png\n"
      "extra: [whatever, {x: 1}]\n"
      "characters:\n"
      "  - name: 张三\n"
      "    role: 主角\n"
      "    unknown: 1\n"
      "    unknown: 2\n"
      "  - role: 无名\n"
      "  -\n"
      "worldbuilding:\n"
      "  - {category: 门派, term: 青城, description: 剑派}\n"
      "timeline:\n"
      "  - time_label: 元年\n"
      "    event: 出山\n");
  EXPECT_EQ(m.title, "雪夜");
  EXPECT_EQ(m.genre, "武侠");
  EXPECT_EQ(m.summary, "一场雪");
  EXPECT_EQ(m.cover, "covers/a.png");
  ASSERT_EQ(m.characters.size(), 3u);
  EXPECT_EQ(m.characters[0].name, "张三");
  EXPECT_EQ(m.characters[0].role, "主角");
  // A character without a name is kept, with the field empty, and does not make the read fail.
  EXPECT_EQ(m.characters[1].name, "");
  EXPECT_EQ(m.characters[2].role, "");  // an empty item is a seed with every field empty
  ASSERT_EQ(m.worldbuilding.size(), 1u);
  EXPECT_EQ(m.worldbuilding[0].term, "青城");
  ASSERT_EQ(m.timeline.size(), 1u);
  EXPECT_EQ(m.timeline[0].event, "出山");

  EXPECT_TRUE(parse_ok("characters:\n").characters.empty());
  EXPECT_TRUE(parse_ok("---\n").title.empty());  // an empty document
}

TEST(FrontMatterTest, ExpansionAndNestingStayWithinBudget) {
  // Nine levels of ten aliases each would expand to a billion nodes.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each letter's list names the one before it ten times, so the size grows tenfold per step: a
  // stands for 10 items, b for 100, c for 1,000. The text itself stays under a kilobyte, so no
  // limit on its length could catch this.
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + "]\n";
  }
  bomb += "characters:\n  - name: *j\n";
  auto r = parse_novel_meta_yaml(bomb);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("别名展开超出上限"), std::string::npos) << r.error();

  // An anchor that refers to itself is nesting without end.
  auto cyc = parse_novel_meta_yaml("characters:\n  - name: &n [*n]\n");
  ASSERT_FALSE(cyc.has_value());

  // nest(3) writes [[[]]] as the value of notes. Depth 100 must read and 200 must fail, which
  // leaves the exact limit between them open.
  auto nest = [](int depth) {
    return "characters:\n  - notes: " + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "\n";
  };
  EXPECT_TRUE(parse_novel_meta_yaml(nest(100)).has_value());
  auto deep = parse_novel_meta_yaml(nest(200));
  ASSERT_FALSE(deep.has_value());
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();

  // A moderate use of aliases is followed.
  NovelMeta m = parse_ok("base: &b [勇敢, 善良]\ncharacters:\n  - traits: *b\n  - traits: *b\n");
  ASSERT_EQ(m.characters.size(), 2u);
  EXPECT_EQ(m.characters[1].traits, (std::vector<std::string>{"勇敢", "善良"}));
}

// The reader's budgets, each failure naming its real cause: a text too large to be handed to the YAML reader,
// a document of too many nodes as written, aliases that expand beyond the walk's budget.
struct BudgetCase {
  const char* name;
  std::string yaml;
  std::size_t characters;  // when the document reads
  const char* error;       // else a piece of the error text
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failure would print the raw
// bytes of the struct in place of the case name.
void PrintTo(const BudgetCase& c, std::ostream* os) {
  *os << c.name;
}

// An item takes 12 bytes, so 50,000 of them come to about 600,000, well below the size cap. Such a
// text tests the node budget and not the byte limit.
std::string seeds(std::size_t n) {
  std::string s = "characters:\n";
  for (std::size_t i = 0; i < n; ++i) s += "  - name: a\n";
  return s;
}

// Two bytes an item keep 250,000 nodes within about half a megabyte, so the node limit is reached
// before the size cap. The key is one the metadata does not use, and its nodes count all the same.
std::string ignored_flow_list(std::size_t items) {
  std::string s = "ignored: [";
  for (std::size_t i = 0; i < items; ++i) s += i ? ",a" : "a";
  return s + "]\n";
}

// The result is exactly the asked number of bytes: nine for the head, one for the line break and
// the rest x. The size must be at least 10, as the unsigned subtraction would wrap below that.
std::string sized_summary(std::size_t bytes) {
  const std::string head = "summary: ";
  return head + std::string(bytes - head.size() - 1, 'x') + "\n";
}

class FrontMatterBudgetTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FrontMatterBudgetTest, FailsOnlyBeyondItsBudgetAndNamesTheCause) {
  const BudgetCase& c = GetParam();
  auto r = parse_novel_meta_yaml(c.yaml);
  if (!c.error) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->characters.size(), c.characters);
    return;
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  // The other limits must not mention aliases, or a plain document that is merely too large would
  // send its writer looking for aliases it does not have.
  if (std::string_view(c.error) != "别名展开") {
    EXPECT_EQ(r.error().find("别名"), std::string::npos) << r.error();
  }
}

// In the alias row the lists grow from 10 items at a to 1,000,000 at f, and no field of the
// metadata refers to them. Expansion is therefore counted over the whole document, unused keys
// included.
INSTANTIATE_TEST_SUITE_P(
    Budgets, FrontMatterBudgetTest,
    ::testing::Values(
        // 150,001 nodes as written, each read once more for the record: no alias anywhere.
        BudgetCase{"ManySeedsWithoutAliases", seeds(50'000), 50'000, nullptr},
        BudgetCase{"TooManyNodesWithoutAliases", ignored_flow_list(250'000), 0, "YAML 节点过多"},
        BudgetCase{"AtTheSizeCap", sized_summary(kMaxFrontMatterBytes), 0, nullptr},
        BudgetCase{"OverTheSizeCap", sized_summary(kMaxFrontMatterBytes + 1), 0, "YAML 过大"},
        BudgetCase{
            "AliasesExpandingPastTheBudget",
            "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
            "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
            "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
            0, "别名展开"}),
    [](const ::testing::TestParamInfo<BudgetCase>& info) { return std::string(info.param.name); });

// A block over the cap is never handed to the YAML reader: the text has no front matter then, and the whole
// of it is the novel's body (a block one byte smaller is read).
TEST(FrontMatterSplitTest, ABlockOverTheCapLeavesTheWholeTextAsBody) {
  for (std::size_t block : {kMaxFrontMatterBytes, kMaxFrontMatterBytes + 1, std::size_t{10} << 20}) {
    const std::string text = "---\r\n" + sized_summary(block) + "---\n第一章 雪\n内容\n";
    auto r = split_front_matter(text);
    ASSERT_TRUE(r.has_value()) << block << ": " << r.error().display();
    if (block <= kMaxFrontMatterBytes) {
      ASSERT_TRUE(r->meta.has_value()) << block;
      // sized_summary spends 10 of the block's bytes on the key and the line break, and the rest
      // is the value.
      EXPECT_EQ(r->meta->summary.size(), block - 10);
      EXPECT_EQ(r->oversized_block, 0u);
      EXPECT_EQ(r->body, "第一章 雪\n内容");
      continue;
    }
    EXPECT_FALSE(r->meta.has_value()) << block;
    // The reported size is that of the YAML between the fences, without the fence lines, and it
    // stays 0 for a block that was read.
    EXPECT_EQ(r->oversized_block, block);
    // The fences and the final line break are still there, as for a text without a block. Only the
    // carriage return after the first fence is gone.
    EXPECT_EQ(r->body, "---\n" + sized_summary(block) + "---\n第一章 雪\n内容\n");
  }
  EXPECT_EQ(front_matter_too_large_text(kMaxFrontMatterBytes + 1),
            "front-matter 过大（1048577 字节，上限 1048576 字节）");
}

}  // namespace
}  // namespace tz::io
