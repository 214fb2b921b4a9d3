/*
 * Checks JSON written straight into a string against the text the JSON library dumps for the same
 * data. The first part runs single strings through append_string and string_size, and the second
 * drives a Writer through nested arrays and objects. Comparison is by exact text, so spacing,
 * escapes and key order all matter.
 */
#include "shared/json_out.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shared/utf8.hpp"

using namespace tz;

namespace {

struct StringCase {
  const char* name;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes, some of
// which are not valid UTF-8.
void PrintTo(const StringCase& c, std::ostream* os) {
  *os << c.name;
}

class AppendString : public ::testing::TestWithParam<StringCase> {};

// Strings come out as the JSON library writes them (after the one lossy UTF-8 decoder for ill-formed bytes),
// so a reply written in one pass reads the same as one dumped from a tree.
TEST_P(AppendString, WritesStringsAsTheJsonLibraryDoes) {
  const std::string& text = GetParam().text;
  // The text already present shows that append_string adds to the end and does not overwrite. Its
  // 7 characters are taken off again when the size is compared.
  std::string out = "prefix:";
  json::append_string(out, text);
  // The library throws when dumping ill-formed UTF-8, so the expected side must be repaired first.
  EXPECT_EQ(out, "prefix:" + nlohmann::json(utf8::to_valid_lossy(text)).dump());
  // Its measure is exact, so a text measured first is written into room taken once.
  EXPECT_EQ(json::string_size(text), out.size() - 7);
}

// OtherControls passes its length because the first byte is zero and would otherwise end the text
// at once.
INSTANTIATE_TEST_SUITE_P(Strings, AppendString,
                         ::testing::Values(StringCase{"Empty", ""}, StringCase{"Ascii", "plain words 123"},
                                           StringCase{"Chinese", "雪夜里，他推开门。"},
                                           StringCase{"QuoteAndBackslash", "a\"b\\c"},
                                           StringCase{"NamedEscapes", "\b\f\n\r\t"},
                                           StringCase{"OtherControls", std::string("\x00\x01\x1f\x7f", 4)},
                                           StringCase{"Astral", "\xF0\x9F\x98\x80 emoji"},
                                           StringCase{"EscapesAroundChinese", "\n章\t节\"名\"\n"},
                                           StringCase{"TruncatedSequence", "ab\xE4\xB8"},
                                           StringCase{"StrayContinuation", "\x80x\xBF"},
                                           StringCase{"OverlongAndSurrogate", "\xC0\x80|\xED\xA0\x80|"},
                                           StringCase{"BadByteBeforeEscape", "\xFF\n\xFE\""}),
                         [](const ::testing::TestParamInfo<StringCase>& info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // made of letters and digits.
                           return std::string(info.param.name);
                         });

TEST(JsonWriter, NestedValuesMatchTheTreeDump) {
  std::string out;
  // The writer puts in commas and colons by itself; the calls below give just keys, values and
  // matching begins and ends.
  json::Writer w(out);
  w.begin_array();
  w.begin_object().key("id").value(std::int64_t{-7}).key("name").value("章\"一\"").key("flag").value(true);
  w.key("none").null().key("list").begin_array().value(std::int64_t{1}).begin_object().end_object();
  w.begin_array().end_array().end_array().end_object();
  w.begin_object().end_object();
  w.value(false).value("末");
  w.end_array();
  // The ordered type keeps keys as inserted. The plain one would sort them, putting "flag" before
  // "id", and the texts would differ.
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  // A braced list of pairs that each start with a string becomes an object; the one after "list"
  // starts with 1 and so becomes an array.
  tree.push_back({{"id", -7},
                  {"name", "章\"一\""},
                  {"flag", true},
                  {"none", nullptr},
                  {"list", {1, nlohmann::ordered_json::object(), nlohmann::ordered_json::array()}}});
  tree.push_back(nlohmann::ordered_json::object());
  tree.push_back(false);
  tree.push_back("末");
  EXPECT_EQ(out, tree.dump());
}

}  // namespace
