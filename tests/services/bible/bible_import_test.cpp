/*
 * Checks how a setting draft is read from parsed JSON and written back. The reader must refuse a
 * repeated known field and accept a row given as a positional array as well as an object. The
 * writer must put out every field in a fixed order, and its output must read back to an equal
 * draft.
 */
#include "services/bible/bible_import.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shared/json_reader.hpp"

namespace tz {
namespace {

// The text must be valid JSON, since the parsed value is dereferenced right after the check. The
// reader sees only that value, so a repeated key has to survive parsing to be reported.
std::expected<SettingDraft, std::string> read(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return read_setting_draft(*v);
}

TEST(BibleImportTest, DraftReaderRefusesRepeatedFieldsAndKeepsShapes) {
  EXPECT_EQ(read(R"({"characters":[{"name":"a","name":"b"}]})").error(), "duplicate field `name`");
  EXPECT_EQ(read(R"({"timeline":[],"timeline":[]})").error(), "duplicate field `timeline`");
  // Repeated unknown keys are ignored.
  EXPECT_TRUE(read(R"({"x":1,"x":2,"characters":[{"y":1,"y":2}]})").has_value());

  // Array items fill the fields by position: name, role, four nulls, then the traits seventh,
  // split at `|`. The missing eighth leaves notes empty, and the empty row in worldbuilding still
  // yields one entry.
  auto d = read(R"({"characters":[["林七","主角",null,null,null,null,"冷静|果断"]],"worldbuilding":[[]]})");
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_EQ(d->characters.size(), 1u);
  EXPECT_EQ(d->characters[0].name, "林七");
  EXPECT_EQ(d->characters[0].role, "主角");
  EXPECT_EQ(d->characters[0].traits, (std::vector<std::string>{"冷静", "果断"}));
  EXPECT_EQ(d->characters[0].notes, "");
  ASSERT_EQ(d->worldbuilding.size(), 1u);
  EXPECT_EQ(d->worldbuilding[0].term, "");
}

TEST(BibleImportTest, JsonFormsWriteEveryFieldInOrder) {
  SettingDraft d;
  d.characters.push_back(CharacterSeed{"n", "", "", "", "", "", {"t"}, ""});
  d.timeline.push_back(TimelineSeed{"l", "e"});
  // An ordered_json, so that dump shows the order the fields were written in.
  nlohmann::ordered_json j = d;
  EXPECT_EQ(j.dump(),
            R"({"characters":[{"name":"n","role":"","one_liner":"","appearance":"","personality":"",)"
            R"("relations":"","traits":["t"],"notes":""}],"worldbuilding":[],"timeline":[{"time_label":"l",)"
            R"("event":"e"}]})");
  // What is written reads back the same.
  auto back = read_setting_draft(j);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(nlohmann::ordered_json(*back), j);
  EXPECT_EQ(nlohmann::ordered_json(BibleImportResult{1, 2, 3}).dump(),
            R"({"characters":1,"worldbuilding":2,"timeline":3})");
}

}  // namespace
}  // namespace tz
