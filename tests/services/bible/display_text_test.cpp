/*
 * Checks how loosely shaped JSON becomes readable text and lists of short texts. Any value can be
 * flattened to one display string, a trait string can be split at common separators, and a seed
 * list is built from whichever shape the value has. The tests are tables of input and expected
 * result, parsed by a shared helper.
 */
#include "services/bible/display_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shared/json_reader.hpp"

namespace tz {
namespace {

using List = std::vector<std::string>;

// Text that fails to parse is reported and replaced by null, so the remaining cases of a table
// still run.
nlohmann::ordered_json parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : nlohmann::ordered_json();
}

TEST(DisplayTextTest, ValueToDisplayText) {
  struct Case {
    const char* json;
    const char* want;
  };
  // Whole numbers keep all their digits and floats keep a point or an exponent: 1e15 is written
  // out, 1e16 is not. Object entries are sorted by key bytes, so "B" comes before "a" and 年龄
  // before 身份 whatever the input order. An entry whose value has no text leaves just its key, and
  // empty list items are dropped.
  const Case cases[] = {
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"18", "18"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"3.0", "3.0"},
      {"0.5", "0.5"},
      {"-2.25", "-2.25"},
      {"1e3", "1000.0"},
      {"1e21", "1e21"},
      {"1.5e-7", "1.5e-7"},
      {"0.0001", "0.0001"},
      {"1e16", "1e16"},
      {"1e15", "1000000000000000.0"},
      {R"(" 林七 ")", " 林七 "},
      {R"(["主角","剑客"])", "主角、剑客"},
      {R"(["a","",null,["b","c"],{}])", "a、b、c"},
      {R"({"身份":"剑客","年龄":18})", "年龄：18；身份：剑客"},
      {R"({"外号":""})", "外号"},
      {R"({"b":{"y":1,"x":null},"a":[1,2]})", "a：1、2；b：x；y：1"},
      {R"({"B":1,"a":2})", "B：1；a：2"},
      {"{}", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_to_display_text(parse(c.json)), c.want) << c.json;
  }
}

TEST(DisplayTextTest, RepeatedObjectKeyKeepsTheLaterValue) {
  EXPECT_EQ(value_to_display_text(parse(R"({"k":"first","k":"second"})")), "k：second");
}

TEST(DisplayTextTest, SplitTraitText) {
  struct Case {
    const char* text;
    List want;
  };
  // Each piece is trimmed and empty pieces are dropped, so a text of separators alone gives an
  // empty list. A space does not separate.
  const Case cases[] = {
      {"冷静、果断，重情义", {"冷静", "果断", "重情义"}},
      {"a / b | c", {"a", "b", "c"}},
      {"勇敢，善良 / 聪明|", {"勇敢", "善良", "聪明"}},
      {"x;y；z,w", {"x", "y", "z", "w"}},
      {"\u3000 一 \t", {"一"}},
      {"、、 ,", {}},
      {"", {}},
      {"no separators here", {"no separators here"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_trait_text(c.text), c.want) << c.text;
  }
}

TEST(DisplayTextTest, SeedTextListByValueShape) {
  struct Case {
    const char* json;
    List want;
  };
  // Only a bare string is split at separators. Array items become one text each, so the inner
  // ["聪明","果断"] stays the single item 聪明、果断; any other value gives one text, or none when it is
  // empty.
  const Case cases[] = {
      {"null", {}},
      {R"("冷静、果断")", {"冷静", "果断"}},
      {R"([" a ","",null])", {" a "}},
      {R"([" 勇敢 ","",["聪明","果断"]])", {" 勇敢 ", "聪明、果断"}},
      {"3", {"3"}},
      {"true", {"true"}},
      {"{}", {}},
      {R"({"k":"v"})", {"k：v"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_seed_text_list(parse(c.json)), c.want) << c.json;
  }
  EXPECT_EQ(collect_display_texts(parse(R"([1,"",false,"x y "])")), (List{"1", "false", "x y "}));
}

}  // namespace
}  // namespace tz
