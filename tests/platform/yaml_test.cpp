#include "platform/yaml.hpp"

#include <gtest/gtest.h>

namespace tz::yaml {
namespace {

TEST(YamlTest, NodesKeepTheirSpellingAndPlace) {
  auto docs = load_all("a: plain\nb: \"quoted\"\nc:\n  - &x 1\n  - *x\nd:\n");
  ASSERT_TRUE(docs) << docs.error().message;
  ASSERT_EQ(docs->size(), 1u);
  const Node& root = docs->front();
  ASSERT_TRUE(root.is_map());
  const auto entries = root.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].first.scalar(), "a");
  EXPECT_EQ(entries[0].second.tag(), "?");  // plain: typed by its spelling
  EXPECT_EQ(entries[1].second.tag(), "!");  // quoted: always text
  EXPECT_EQ(entries[1].second.scalar(), "quoted");
  EXPECT_EQ(entries[1].second.mark().line, 1);
  const auto items = entries[2].second.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].scalar(), "1");  // the alias answers the anchored node
  EXPECT_TRUE(entries[3].second.is_null());
  EXPECT_TRUE(entries[3].second.items().empty());
  EXPECT_EQ(entries[3].second.scalar(), "");
}

TEST(YamlTest, DocumentsAndErrors) {
  auto two = load_all("a: 1\n---\nb: 2\n");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  auto none = load_all("");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto bad = load_all("a: [1, 2\nb: 3\n");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message.empty());
  EXPECT_FALSE(bad.error().mark.is_null());
}

// Nesting past the parser's own limit is named as such, not as a bad file.
TEST(YamlTest, DeepNestingIsNamed) {
  for (const std::string& text : {"a: " + std::string(3000, '[') + std::string(3000, ']'),
                                  std::string(100000, '[') + std::string(100000, ']')}) {
    auto docs = load_all(text);
    ASSERT_FALSE(docs);
    EXPECT_TRUE(docs.error().message.starts_with("YAML 嵌套层数过多")) << docs.error().message;
    EXPECT_EQ(docs.error().message.find("bad file"), std::string::npos);
    auto past = node_past(text, 200000);
    ASSERT_FALSE(past);
    EXPECT_TRUE(past.error().message.starts_with("YAML 嵌套层数过多")) << past.error().message;
  }
}

// The parser reads a "," that opens a document as an empty document without consuming it: an error at the
// comma, not endless empty documents.
TEST(YamlTest, ADocumentThatReadsNothingIsAnError) {
  struct Case {
    const char* name;
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"comma alone", ",", 0},
      {"comma before a map", ",a\nb: 1\n", 0},
      {"comma in a later document", "a: 1\n---\n,x\n", 2},
  };
  for (const auto& c : cases) {
    auto docs = load_all(c.text);
    ASSERT_FALSE(docs) << c.name;
    EXPECT_EQ(docs.error().message, "did not find expected node content") << c.name;
    EXPECT_EQ(docs.error().mark.line, c.line) << c.name;
  }
  // A comma inside brackets or after a value stays ordinary YAML.
  auto fine = load_all("[a, b]\n---\nc: d,\n");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->size(), 2u);
}

}  // namespace
}  // namespace tz::yaml
