// The speech provider's voice catalogue and the chat model's casting of a stored character's voice.
#include <gtest/gtest.h>

#include "database/character_store.hpp"
#include "services/ai/voice_casting.hpp"
#include "services/providers/voice_catalog.hpp"
#include "support/ai_fixture.hpp"

namespace tz {
namespace {

using fake::Reply;
using testing::AiFixture;
using Json = nlohmann::ordered_json;

// The model name is the part that matters to these tests, because it decides which voice catalogue
// applies. The endpoint points at the fake server.
std::int64_t add_tts(AiFixture& ai, const std::string& model) {
  ApiProviderInput in;
  in.name = "tts";
  in.endpoint = ai.fake.url("/v1");
  in.model = model;
  in.kind = "tts";
  in.api_key = "sk-tts";
  return create_provider(*ai.fx.state, in).value();
}

// The voice is stored in a second step after the insert. An empty `voice` skips that step and
// leaves the character as inserted.
std::int64_t add_character(AiFixture& ai, std::int64_t work, const std::string& name,
                           const std::string& voice) {
  CharacterInput in;
  in.project_id = work;
  in.name = name;
  auto id = insert_character(ai.fx.state->db, in).value();
  if (!voice.empty()) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an id.
    EXPECT_TRUE(store_character_voice_id(ai.fx.state->db, id, voice));
  }
  return id;
}

// The catalogue is chosen by the provider's model name. Null marks a model without one: the
// command still succeeds and returns an empty list.
TEST(AiVoice, CatalogueFollowsTheModel) {
  const std::pair<const char*, const char*> cases[] = {
      {"FunAudioLLM/CosyVoice2-0.5B", "alex"},
      {"volc-tts", "zh_female_meilinvyou_moon_bigtts"},
      {"GLM-TTS", "tongtong"},
      {"fish-speech", "alex"},
      {"tts-1", nullptr},
  };
  for (const auto& [model, first] : cases) {
    // A new fixture for each model, so the one just added is the only speech provider there is.
    AiFixture ai;
    add_tts(ai, model);
    auto r = ai.call("list_tts_voices", Json::object());
    ASSERT_TRUE(r.ok) << model;
    if (first) {
      ASSERT_FALSE(r.value.empty()) << model;
      EXPECT_EQ(r.value[0]["id"], first) << model;
      EXPECT_EQ(r.value[0].size(), 3u);
    } else {
      EXPECT_TRUE(r.value.empty()) << model;
    }
  }
  AiFixture none;
  // With no speech provider set up at all the command does not fail but offers eight voices,
  // unlike "tts-1", a configured model that has none.
  EXPECT_EQ(none.call("list_tts_voices", Json::object()).value.size(), 8u);
}

TEST(AiVoice, MatchingAndSteering) {
  // The order of the entries is part of the test. "ANNA." also contains "ann", and anna is the
  // result because it stands earlier in the list.
  const std::vector<VoiceOption> cat = {{"alex", "", "male"},
                                        {"benjamin", "", "male"},
                                        {"anna", "", "female"},
                                        {"ann", "", "female"},
                                        {"claire", "", "female"}};
  EXPECT_EQ(match_catalog_voice("ANNA.", cat).id, "anna");
  EXPECT_EQ(match_catalog_voice("benjamin 或 alex", cat).id, "alex");  // catalogue order wins
  // An empty answer names no voice and falls back to the first entry.
  EXPECT_EQ(match_catalog_voice("", cat).id, "alex");
  // The wish is held, whatever its letter case, and so is the next female voice, so the search
  // moves on to claire. It stays within the gender of the wish and never offers alex.
  EXPECT_EQ(steer_from_taken("anna", cat, {"ANNA", "ann"}), "claire");
  EXPECT_EQ(steer_from_taken("alex", cat, {"Alex", "benjamin"}), "alex");  // every male voice held
  // A wish that nobody holds is kept, even when other voices are taken.
  EXPECT_EQ(steer_from_taken("claire", cat, {"anna"}), "claire");
}

TEST(AiVoice, RecommendStoredCharacter) {
  AiFixture ai;
  add_tts(ai, "CosyVoice2");
  ai.add_chat();
  const auto work = ai.add_work();
  // The character being cast holds bella itself. Its own voice does not count as taken, or bella
  // could not be the result below.
  const auto hero = add_character(ai, work, "林夜", "bella");
  // Stored with different case and a trailing blank. It must still count as the catalogue's anna,
  // and the prompt lists it trimmed.
  add_character(ai, work, "甲", "ANNA ");
  // This marker and the blank voice of the next character are not real voices, so neither may
  // appear among the taken ones.
  add_character(ai, work, "乙", "__ai__");
  add_character(ai, work, "丙", " ");
  // The model picks the very voice it was asked to avoid, so the result depends on the steering
  // after the answer, not on the prompt.
  ai.fake.push("*", Reply::chat_text("Anna。"));
  auto r = ai.call("recommend_character_voice", {{"characterId", hero}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, "bella");  // anna is held: the first free female voice
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 20);
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("占用，请尽量避开"), std::string::npos);
  // The colon before the name and the full stop right after it show that ANNA is the whole list:
  // the marker, the blank and the character's own bella are left out.
  EXPECT_NE(body["messages"][0]["content"].get<std::string>().find("：ANNA。"), std::string::npos);
  EXPECT_EQ(body["messages"][1]["content"], "角色名：林夜");

  AiFixture no_catalogue;
  add_tts(no_catalogue, "tts-1");
  no_catalogue.add_chat();
  const auto c = add_character(no_catalogue, no_catalogue.add_work(), "林夜", "");
  // A chat provider is present here, so the refusal comes from the empty catalogue alone, and it
  // comes before the model is asked.
  auto refused = no_catalogue.call("recommend_character_voice", {{"characterId", c}});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value["message"], "参数无效: 当前配音供应商无可选音色目录，无法 AI 推荐");
  EXPECT_EQ(no_catalogue.fake.request_count(), 0u);
}

// ---- a character still being edited ----

Json draft(const std::string& name) {
  // The smallest request that is accepted, as the name is the one required field.
  return {{"name", name}};
}

TEST(AiVoiceDraft, CastsFromTheCatalogueWithNoVoiceTaken) {
  AiFixture ai;
  add_tts(ai, "Volcano-TTS");
  ai.add_chat();
  // Another character of a work already holds the voice: a draft is compared with nothing stored.
  add_character(ai, ai.add_work(), "甲", "BV700_streaming");
  ai.fake.push("*", Reply::chat_text("BV701_STREAMING 或 BV700_STREAMING."));
  // Blank fields are dropped from the message: one_liner holds two spaces and gets no line. The
  // others are trimmed and labelled, the traits are joined with "、", and a key the command does
  // not know is no error.
  Json request = {{"name", " 林夜 "},         {"role", "主角"},          {"one_liner", "  "},
                  {"appearance", "黑衣少年"}, {"personality", " 冷静 "}, {"traits", {"话少", "记仇"}},
                  {"unknown_key", "ignored"}};
  auto r = ai.call("ai_recommend_voice_for_draft", {{"request", request}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The catalogue's spelling of the first catalogue voice the answer names, not the first one named.
  EXPECT_EQ(r.value, "BV700_streaming");
  ASSERT_EQ(ai.fake.request_count(), 1u);
  const Json body = ai.body(0);
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 20);
  const std::string system = body["messages"][0]["content"];
  // The sentence about taken voices is missing entirely, though another character holds a voice of
  // this catalogue.
  EXPECT_EQ(system.find("占用"), std::string::npos);
  EXPECT_TRUE(system.ends_with("BV002_streaming（通用男声（经典）｜青年男声·通用，男）。")) << system;
  EXPECT_EQ(body["messages"][1]["content"],
            "角色名：林夜\n定位：主角\n外貌：黑衣少年\n性格：冷静\n标签：话少、记仇");

  // The array form, with the provider named: that provider is asked.
  AiFixture named;
  add_tts(named, "volc");
  named.add_chat(false, "first");
  const auto second = named.add_chat(false, "second");
  named.fake.push("*", Reply::chat_text(""));
  // The fields may also come by position: the provider id first, then the name, four empty texts
  // and the list of traits. The empty ones leave only the name in the message.
  auto arr = named.call("ai_recommend_voice_for_draft",
                        {{"request", Json::array({second, "乙", "", "", "", "", Json::array()})}});
  ASSERT_TRUE(arr.ok) << arr.value.dump();
  EXPECT_EQ(arr.value, "zh_female_meilinvyou_moon_bigtts");  // an empty answer: the first voice
  EXPECT_EQ(named.body(0)["model"], "second");
  EXPECT_EQ(named.body(0)["messages"][1]["content"], "角色名：乙");
}

TEST(AiVoiceDraft, RefusalsAndTheEmptyCatalogue) {
  AiFixture ai;
  add_tts(ai, "tts-1");  // no catalogue for this model
  // No chat provider at all: a model without a catalogue answers null before one is needed.
  auto none = ai.call("ai_recommend_voice_for_draft", {{"request", draft("林夜")}});
  ASSERT_TRUE(none.ok) << none.value.dump();
  EXPECT_TRUE(none.value.is_null());
  // A blank name is refused before the catalogue is looked at.
  auto blank = ai.call("ai_recommend_voice_for_draft", {{"request", draft(" \u3000 ")}});
  ASSERT_FALSE(blank.ok);
  EXPECT_EQ(blank.value["code"], "INVALID_INPUT");
  EXPECT_EQ(blank.value["message"], "参数无效: 角色名不能为空");

  // Null is not the same as leaving a field out. The role may be absent, as in draft(), but a null
  // role is refused.
  const std::pair<Json, const char*> unreadable[] = {
      {{{"name", "林夜"}, {"role", nullptr}}, "invalid type: null, expected a string"},
      {{{"name", nullptr}}, "invalid type: null, expected a string"},
      {{{"role", "主角"}}, "missing field `name`"},
      {{{"name", "林夜"}, {"traits", "话少"}}, "invalid type: string \"话少\", expected a sequence"},
  };
  for (const auto& [request, detail] : unreadable) {
    // These fail while the arguments are read, before the service runs, so the error is a plain
    // string that names the command and not an object with a code.
    auto r = ai.call("ai_recommend_voice_for_draft", {{"request", request}});
    ASSERT_FALSE(r.ok) << request.dump();
    EXPECT_EQ(
        r.value,
        Json(std::string("invalid args `request` for command `ai_recommend_voice_for_draft`: ") + detail))
        << request.dump();
  }

  // With a catalogue, the chat provider is needed: the user is sent to the chat settings.
  AiFixture no_chat;
  add_tts(no_chat, "GLM-TTS");
  auto missing = no_chat.call("ai_recommend_voice_for_draft", {{"request", draft("林夜")}});
  EXPECT_EQ(missing.value["code"], "PROVIDER_NOT_CONFIGURED");
  EXPECT_EQ(missing.value["kind"], "chat");
  // An id given in the request is looked up as such, so an unknown one is reported as not found
  // and not as a provider that was never configured.
  auto unknown =
      no_chat.call("ai_recommend_voice_for_draft", {{"request", {{"provider_id", 777}, {"name", "林夜"}}}});
  EXPECT_EQ(unknown.value["message"], "未找到: 供应商 '777' 不存在");
  EXPECT_EQ(ai.fake.request_count() + no_chat.fake.request_count(), 0u);
}

}  // namespace
}  // namespace tz
