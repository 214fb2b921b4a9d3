// Reading the model's topic ideas and blurbs (strict types for ideas, any value for blurbs), writing them
// back with every key in order, and the work text a blurb is asked from.
#include "services/ai/topic_ideas.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "database/chapter_store.hpp"
#include "shared/json_reader.hpp"

namespace tz {
namespace {

using Json = nlohmann::ordered_json;

// Reads a whole answer as a list: list_of applies read_topic_suggestion to each element, so the
// cases below cover the outer array as well as the single idea.
json::Read<std::vector<TopicSuggestion>> read_ideas(const std::string& text) {
  return json::read_text<std::vector<TopicSuggestion>>(text,
                                                       json::list_of<TopicSuggestion>(read_topic_suggestion));
}

// Absent keys and unknown keys are accepted, while a known key with a wrong type, a null or a
// second appearance fails the whole list. In `[{}, {"edge":false}]` the good first element does
// not save the answer.
TEST(TopicSuggestionReader, StrictTypesLenientPresence) {
  struct Case {
    const char* answer;
    const char* error;  // a part of the reader's detail text; nullptr: readable
  };
  const Case cases[] = {
      {R"([{}])", nullptr},
      {R"([{"title":"甲","unknown":{"x":[1,null]},"recommended":true,"key_points":["a","b"]}])", nullptr},
      {R"([{"recommended":"true"}])", "invalid type: string \"true\", expected a boolean"},
      {R"([{"recommended":1}])", "expected a boolean"},
      {R"([{"key_points":"一点"}])", "expected a sequence"},
      {R"([{"key_points":["a",2]}])", "expected a string"},
      {R"([{"title":null}])", "invalid type: null"},
      {R"([{"hook":5}])", "invalid type: integer `5`"},
      {R"([{"duration":{"m":3}}])", "invalid type: map"},
      {R"([{"title":"a","title":"b"}])", "duplicate field `title`"},
      {R"([{}, {"edge":false}])", "invalid type: boolean `false`"},
      {R"({"title":"a"})", "expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_ideas(c.answer);
    if (!c.error) {
      // gtest evaluates the streamed text only when the check fails, so r.error() is not touched
      // for a readable answer.
      EXPECT_TRUE(r) << c.answer << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.answer;
      EXPECT_NE(r.error().find(c.error), std::string::npos) << c.answer << ": " << r.error();
    }
  }
}

TEST(TopicSuggestionReader, ElevenKeysWrittenInOrderWithDefaults) {
  // The keys come in a different order from the one expected below, so the written order must be
  // the writer's own and not the input's.
  auto r =
      read_ideas(R"([{"duration":"3 分钟","title":"甲","recommended":true,"key_points":["一","二"]}, {}])");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // Json is ordered_json, which keeps insertion order; plain nlohmann::json would sort the keys
  // and hide a wrong order.
  const Json first = (*r)[0];
  EXPECT_EQ(first.dump(),
            R"({"title":"甲","genre":"","audience":"","logline":"","selling_point":"","cheat":"","edge":"",)"
            R"("recommended":true,"key_points":["一","二"],"hook":"","duration":"3 分钟"})");
  // The empty object still writes all eleven keys: nine strings, one boolean and one array.
  const Json second = (*r)[1];
  EXPECT_EQ(second["recommended"], false);
  EXPECT_EQ(second["key_points"], Json::array());
  EXPECT_EQ(second.size(), 11u);
}

// Strings keep their outer spaces, null becomes empty text, 3 becomes "3", a list is joined with 、
// without its empty items, and an object becomes key：value.
TEST(BlurbDraftReader, AnyValueBecomesText) {
  struct Case {
    const char* answer;
    const char* title;
    const char* genre;
    const char* summary;
  };
  const Case cases[] = {
      {R"({"title":" 斩龙 ","genre":"玄幻","summary":"一句话"})", " 斩龙 ", "玄幻", "一句话"},
      {R"({"summary":["少年拔剑","","天下震动"]})", "", "", "少年拔剑、天下震动"},
      {R"({"title":null,"genre":3,"summary":{"卖点":"逆袭"},"extra":1})", "", "3", "卖点：逆袭"},
      {R"({})", "", "", ""},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<BlurbDraft>(c.answer, read_blurb_draft);
    ASSERT_TRUE(r) << c.answer << ": " << r.error();
    EXPECT_EQ(r->title, c.title) << c.answer;
    EXPECT_EQ(r->genre, c.genre) << c.answer;
    EXPECT_EQ(r->summary, c.summary) << c.answer;
  }
  // Leniency stops at the shape: a repeated key and an answer that is no object are still errors.
  auto twice = json::read_text<BlurbDraft>(R"({"genre":"a","genre":"b"})", read_blurb_draft);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("duplicate field `genre`"), std::string::npos);
  EXPECT_FALSE(json::read_text<BlurbDraft>(R"("简介")", read_blurb_draft));
  EXPECT_EQ(Json(BlurbDraft{"t", "g", "s"}).dump(), R"({"title":"t","genre":"g","summary":"s"})");
}

// Trimming covers the ideographic space U+3000 too. Blank lines inside a chapter stay as they are.
TEST(BlurbWorkText, TrimmedNonBlankChaptersJoinedByOneBlankLine) {
  auto chapters = [](std::vector<std::string> texts) {
    std::vector<Chapter> out;
    for (auto& t : texts) {
      Chapter c;
      c.content = std::move(t);
      out.push_back(std::move(c));
    }
    return out;
  };
  // Of four chapters the second and third are blank and vanish before joining, so only one
  // separator stands between the two that remain.
  EXPECT_EQ(blurb_work_text(chapters({"  第一章\n\n", " \n\u3000 ", "", "\t第三章 正文\u3000"})),
            "第一章\n\n第三章 正文");
  EXPECT_EQ(blurb_work_text(chapters({"甲\n\n乙", "丙"})), "甲\n\n乙\n\n丙");
  EXPECT_EQ(blurb_work_text(chapters({" ", "\u3000\n"})), "");
  EXPECT_EQ(blurb_work_text({}), "");
}

}  // namespace
}  // namespace tz
