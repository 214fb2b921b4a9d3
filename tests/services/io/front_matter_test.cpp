#include "services/io/front_matter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tz::io {
namespace {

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
  const std::vector<std::string> blocks = {
      "# only a comment\n",    "title: [a, b]\n",         "title: a\ntitle: b\n",
      "characters: 张三\n",    "characters:\n  - 张三\n", "characters: ~\n",
      "characters:\n  a: b\n", "timeline:\n  - [x]\n",    "- a\n- b\n",
      "just a scalar\n",       "title: [unclosed\n",      "characters:\n  - name: a\n    name: b\n",
      "characters: &c ~\n",    "characters:\n  - &i ~\n", ",\n",
      ",title: a\n",
  };
  for (const auto& b : blocks) {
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

}  // namespace
}  // namespace tz::io
