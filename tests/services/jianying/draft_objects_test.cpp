/*
 * Checks the building blocks of a draft document: ids, segments, materials, the assembled content
 * with its tracks, and the lookup of the finished video for a shot. The builders return JSON
 * values, and many checks compare dumped text because number forms such as 1.0 and the key order
 * matter there as well as the values. Ids come from a draw source that can be replaced for the
 * current thread, which makes them predictable in one test. Only the video lookup needs a
 * database, which it takes from a state fixture.
 */
#include "services/jianying/draft_objects.hpp"

#include <gtest/gtest.h>

#include "database/media_task_store.hpp"
#include "support/test_state.hpp"

namespace tz::jianying {
namespace {

// Every object of the value, nested ones too, has the keys in ascending byte order when written.
void expect_sorted_keys(const std::string& text) {
  // nlohmann's sorted object writes its keys in std::map order; check the written text itself.
  std::vector<std::vector<std::string>> stack;
  // The scan has to know when it is inside a string, since braces, colons and escaped quotes in
  // there are text and not structure.
  bool in_string = false, escaped = false, key_expected = false;
  std::string current;
  // For {"a":{"c":1},"b":2} the stack grows to two lists. The inner one holds c and is checked at
  // the first closing brace, the outer one holds a and b and is checked at the last.
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
        current += c;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      // Every string is collected as if it were a key. A value is simply overwritten by the next
      // string, as no colon follows it.
      current.clear();
    } else if (c == '{') {
      stack.emplace_back();
    } else if (c == '}') {
      ASSERT_FALSE(stack.empty());
      const auto& keys = stack.back();
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << text.substr(0, 200);
      stack.pop_back();
    } else if (c == ':' && !stack.empty()) {
      // Outside a string a colon only ever follows a key, so the last string read is the key of
      // the innermost open object. Arrays need no level of their own.
      stack.back().push_back(current);
    }
    (void)key_expected;
  }
}

TEST(DraftIds, ObjectAndDocumentIdForms) {
  for (int i = 0; i < 50; ++i) {
    const auto id = new_draft_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    const auto doc = new_document_id();
    ASSERT_EQ(doc.size(), 36u);
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23: 32 digits and 4
    // dashes make 36.
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(doc[k], '-') << doc;
    std::string digits = doc;
    std::erase(digits, '-');
    EXPECT_EQ(digits.size(), 32u);
    EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << doc;
  }
}

TEST(DraftIds, EachByteIsTheLowByteOfOneDraw) {
  // The upper bytes are not zero, so any use of them would show in the ids. Each id takes 16
  // draws: the first sees low bytes 00 to 0f, the second goes on from 10 to 1f.
  std::uint32_t next = 0x12345600;
  set_draw_source_for_thread([&] { return next++; });
  EXPECT_EQ(new_draft_id(), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(new_document_id(), "10111213-1415-1617-1819-1A1B1C1D1E1F");
  // The lambda refers to the local counter, so it must be taken out before the test returns. The
  // next id would have been 2021...2f had it stayed in place.
  set_draw_source_for_thread({});
  EXPECT_NE(new_draft_id(), "202122232425262728292a2b2c2d2e2f");
}

TEST(DraftObjects, AudioSegmentAndVideoSegment) {
  // The start and the length go to different places: the target range begins at 6000000 on the
  // timeline, while the source range begins at 0 in the material. Both last 3000000.
  const auto audio = jianying_audio_segment_json("seg", "mat", 6000000, 0.5, 3000000, "spd");
  EXPECT_EQ(audio.size(), 25u);
  EXPECT_EQ(audio["volume"].dump(), "0.5");
  EXPECT_EQ(audio["last_nonzero_volume"].dump(), "0.5");
  EXPECT_TRUE(audio["clip"].is_null());
  EXPECT_TRUE(audio["hdr_settings"].is_null());
  EXPECT_EQ(audio["target_timerange"].dump(), R"({"duration":3000000,"start":6000000})");
  EXPECT_EQ(audio["source_timerange"].dump(), R"({"duration":3000000,"start":0})");
  EXPECT_EQ(audio["extra_material_refs"].dump(), R"(["spd"])");

  const auto video = jianying_video_segment_json("seg", "mat", 0, 4000000, "spd");
  EXPECT_EQ(video.size(), 26u);
  EXPECT_EQ(video["volume"].dump(), "1.0");
  EXPECT_EQ(
      video["clip"].dump(),
      R"({"alpha":1.0,"flip":{"horizontal":false,"vertical":false},"rotation":0.0,"scale":{"x":1.0,"y":1.0},"transform":{"x":0.0,"y":0.0}})");
  EXPECT_EQ(video["hdr_settings"].dump(), R"({"intensity":1.0,"mode":1,"nits":1000})");
  EXPECT_EQ(video["uniform_scale"].dump(), R"({"on":true,"value":1.0})");

  // JSON has no NaN, and nlohmann writes one as null. The check is on the dumped text because the
  // value in memory can still be a float.
  const auto nan = jianying_audio_segment_json("s", "m", 0, std::nan(""), 1, "p");
  EXPECT_EQ(nan["volume"].dump(), "null");
  EXPECT_EQ(nan["last_nonzero_volume"].dump(), "null");
}

TEST(DraftObjects, MaterialsAndPlatform) {
  EXPECT_EQ(jianying_speed_json("x").dump(),
            R"({"curve_speed":null,"id":"x","mode":0,"speed":1.0,"type":"speed"})");
  const auto m = jianying_audio_material_json("id1", "/d/v.wav", "v.wav", 1230000);
  EXPECT_EQ(m.size(), 16u);
  EXPECT_EQ(m["local_material_id"], "id1");
  EXPECT_EQ(m["music_id"], "id1");
  EXPECT_EQ(m["type"], "extract_music");
  EXPECT_EQ(jianying_platform_json().dump(),
            R"({"app_id":3704,"app_source":"lv","app_version":"5.9.0","os":"windows"})");
}

TEST(DraftObjects, DocumentWithOnlyThePictureTrack) {
  // With empty lists the picture track is still written, with no segments; the other tracks are
  // left out.
  const auto doc = jianying_content_json("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 0, {});
  EXPECT_EQ(doc.size(), 28u);
  EXPECT_EQ(doc["materials"].size(), 45u);
  EXPECT_EQ(doc["config"].size(), 24u);
  ASSERT_EQ(doc["tracks"].size(), 1u);
  EXPECT_EQ(doc["tracks"][0]["name"], "画面轨");
  EXPECT_EQ(doc["tracks"][0]["type"], "video");
  EXPECT_TRUE(doc["tracks"][0]["segments"].empty());
  const auto text = doc.dump(2);
  EXPECT_TRUE(text.starts_with("{\n  \"canvas_config\": {\n    \"height\": 1920,")) << text.substr(0, 80);
  expect_sorted_keys(text);
}

TEST(DraftObjects, TracksInTheirOrderOnlyWhenTheyHaveSegments) {
  // The lists are filled in another order than the tracks are expected in, so the order must come
  // from the builder: picture, voice, music, subtitles.
  DraftLists lists;
  lists.picture_segments.push_back(jianying_video_segment_json("p", "m", 0, 1, "s"));
  lists.music_segments.push_back(jianying_audio_segment_json("b", "m", 0, 1.0, 1, "s"));
  lists.subtitle_segments.push_back(DraftJson{{"id", "t"}});
  lists.voice_segments.push_back(jianying_audio_segment_json("v", "m", 0, 1.0, 1, "s"));
  const auto doc = jianying_content_json("X", 1, std::move(lists));
  ASSERT_EQ(doc["tracks"].size(), 4u);
  const char* names[] = {"画面轨", "配音轨", "配乐轨", "字幕轨"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(doc["tracks"][i]["name"], names[i]);
  EXPECT_NE(doc["tracks"][0]["id"], doc["tracks"][1]["id"]);
  expect_sorted_keys(doc.dump());
}

TEST(DraftObjects, TheNewestDoneVideoDecides) {
  tz::testing::StateFixture fx;
  auto& db = fx.state->db;
  auto older = insert_media_task(db, 7, "video", std::nullopt);
  ASSERT_TRUE(mark_media_task_done(db, *older, "storyboard_videos/a.mp4"));
  EXPECT_EQ(collect_done_shot_media(db, 7), "storyboard_videos/a.mp4");
  auto newer = insert_media_task(db, 7, "video", std::nullopt);
  // The newer task is done but its path is only blanks. The answer is then nothing, not a step
  // back to the older a.mp4.
  ASSERT_TRUE(mark_media_task_done(db, *newer, " \t"));
  EXPECT_EQ(collect_done_shot_media(db, 7), std::nullopt);
}

}  // namespace
}  // namespace tz::jianying
