// Shot and chapter voice-overs through the commands against the fake speech provider: what is sent, the
// files, rows and events, the voice choice of a shot, the chapter's voice check and AI casting, the preview.
#include "services/tts/dubbing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "database/config_store.hpp"
#include "database/media_task_store.hpp"
#include "media_fake.hpp"
#include "shared/base64.hpp"
#include "support/ai_fixture.hpp"
#include "support/files.hpp"
#include "support/shot_work.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;
using fake::Reply;
using testing::AiFixture;
using testing::ShotWork;
using testing::WarnLog;
using Json = nlohmann::ordered_json;

// Runs the voice-over commands by name, as the front end would, and compares the traces they
// leave: requests at the fake provider, task rows, progress events and audio files. The fixture
// supplies one project and chapter, and its helpers store the providers, characters and shots that
// a command then reads back from the database, so everything has to be stored before the call.
// Refusal tests also check which traces are absent, which shows how far a command got. The last
// test calls the voice rules directly, without fixture or database.
constexpr const char* kProgress = "media://task-progress";

// An empty string is not a number here, so a missing stamp does not pass.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "{prefix}{N digits}{suffix}"
bool shaped(const std::string& text, const std::string& prefix, std::size_t digits,
            const std::string& suffix) {
  // The exact length is checked first, which keeps substr in range and stops prefix and suffix
  // from overlapping. For "sl-" with 13 digits and no suffix the text must be 16 characters long.
  return text.size() == prefix.size() + digits + suffix.size() && text.starts_with(prefix) &&
         text.ends_with(suffix) && all_digits(std::string_view(text).substr(prefix.size(), digits));
}

// A file that cannot be opened reads as empty, so comparing with the fake's audio also catches a
// missing file.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Dubbing : public ::testing::Test {
 protected:
  Dubbing() : work_(ai_.fx.state->db, ai_.fx.data_dir()) {}

  // Stores whatever key_ holds at the time of the call, so a test that wants another key changes
  // it first. The extra argument is JSON text, where the Volcano tests put the App ID or cluster.
  // Gives 0 when the provider is refused.
  std::int64_t add_tts(const std::string& endpoint, const std::string& model,
                       const std::string& extra = "{}") {
    ApiProviderInput in;
    in.name = "配音";
    in.endpoint = endpoint;
    in.model = model;
    in.kind = "tts";
    in.api_key = key_;
    in.extra = extra;
    auto id = create_provider(*ai_.fx.state, in);
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or(0);
  }
  // An empty voice, style or role is left unset instead of being stored as "". A single space is
  // stored, which lets a test tell a blank value from an absent one.
  std::int64_t character(const std::string& name, const std::string& voice, const std::string& style = "",
                         const std::string& role = "") {
    CharacterInput in;
    in.project_id = work_.project;
    in.name = name;
    if (!role.empty()) in.role = role;
    auto id = insert_character(ai_.fx.state->db, in).value();
    if (!voice.empty()) {
      EXPECT_TRUE(store_character_voice_id(ai_.fx.state->db, id, voice));
    }
    if (!style.empty()) {
      EXPECT_TRUE(store_character_voice_style(ai_.fx.state->db, id, style));
    }
    return id;
  }
  // The speaker and the listed characters are independent: a shot may name a speaker who is not
  // listed, or list people who say nothing.
  std::int64_t shot(const std::string& narration, const std::string& dialogue,
                    const std::string& speaker = "", std::vector<std::string> characters = {},
                    const std::string& emotion = "") {
    StoryboardShotInput in;
    in.narration = narration;
    in.dialogue = dialogue;
    in.speaker = speaker;
    in.characters = std::move(characters);
    in.emotion = emotion;
    return work_.shot(in);
  }
  // The speech requests the fake received, bodies parsed.
  std::vector<Json> speech_bodies() {
    std::vector<Json> out;
    // Two address forms count as speech, the OpenAI-style ending and the Volcano path, so chat
    // requests made for casting stay out of the list.
    for (const auto& r : ai_.fake.requests())
      if (r.path.ends_with("/audio/speech") || r.path.find("openspeech") != std::string::npos)
        out.push_back(Json::parse(r.body));
    return out;
  }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    for (const auto& e : ai_.events(kProgress)) out.push_back(e["phase"]);
    return out;
  }
  // The rows come newest first; a test that wants them in shot order has to reverse them.
  std::vector<MediaTask> rows() { return load_chapter_media_tasks(ai_.fx.state->db, work_.chapter).value(); }
  const std::string& audio() { return ai_.fake.media().audio().bytes; }

  // Must stay declared before work_, whose constructor uses this fixture's database and data
  // folder.
  AiFixture ai_;
  ShotWork work_;
  std::string key_ = "sk-voice-key-0001";
};

TEST_F(Dubbing, VolcanoShotIsSentAsStoredAndKeptAsADoneRow) {
  const std::string endpoint = ai_.fake.url("/api/v1/openspeech/tts");
  // The two trailing spaces must not reach the request: the path checked below ends in "tts". The
  // extra gives only the App ID, so the cluster in the body is a default.
  const auto provider = add_tts(endpoint + "  ", "volcano-tts", R"({"appid":"app1"})");
  character("林七", "ALEX");
  // The emotion is a phrase, "有点紧张", and goes out as "fear".
  const auto id = shot("", "别过来！", "林七", {"林七"}, "有点紧张");

  auto r = ai_.call("generate_shot_audio", {{"shotId", id}});
  ASSERT_TRUE(r.ok) << r.value.dump();

  const auto requests = ai_.fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/openspeech/tts");
  // Volcano takes a semicolon after Bearer, where the OpenAI-style request in the next test has a
  // space.
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer;" + key_);
  // Sorted at every level: a sorted tree written back compactly gives the same text.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).dump(), requests[0].body);
  const auto body = Json::parse(requests[0].body);
  // Equality of ordered_json objects depends on key order, so the expected keys are written in the
  // order they are sent. Comparing the whole object also catches a field too many.
  EXPECT_EQ(body["app"], Json({{"appid", "app1"}, {"cluster", "volcano_tts"}, {"token", key_}}));
  EXPECT_EQ(body["audio"], Json::parse(R"({"emotion":"fear","emotion_scale":4,"enable_emotion":true,
      "encoding":"mp3","loudness_ratio":0.9,"speed_ratio":1.1,"voice_type":"zh_female_meilinvyou_moon_bigtts"})"));
  EXPECT_EQ(body["request"]["text"], "别过来！");
  EXPECT_EQ(body["request"]["operation"], "query");
  // The id differs from call to call, so its shape is checked and not its value.
  EXPECT_TRUE(shaped(body["request"]["reqid"].get<std::string>(), "sl-", 13, "")) << body["request"]["reqid"];

  const std::string prefix = "storyboard_audios/" + std::to_string(work_.project) + "/" +
                             std::to_string(work_.chapter) + "/shot_" + std::to_string(id) + "_";
  const std::string path = r.value["result_path"];
  // A single shot's file ends right after the 14 digits; files of a chapter run carry a position
  // as well.
  EXPECT_TRUE(shaped(path, prefix, 14, ".mp3")) << path;
  EXPECT_EQ(r.value["status"], "done");
  EXPECT_EQ(r.value["kind"], "tts");
  EXPECT_EQ(r.value["shot_id"], id);
  EXPECT_EQ(r.value["provider_id"], provider);
  EXPECT_TRUE(r.value["error"].is_null());
  EXPECT_EQ(read_bytes(work_.at(path)), audio());

  const auto events = ai_.events(kProgress);
  ASSERT_EQ(events.size(), 2u);
  // The submit event already carries the row's id, so the row exists before the speech is ready.
  // The result path and error are empty strings here, not null.
  EXPECT_EQ(events[0], Json({{"taskId", r.value["id"]},
                             {"shotId", id},
                             {"kind", "tts"},
                             {"phase", "submit"},
                             {"resultPath", ""},
                             {"error", ""}}));
  EXPECT_EQ(events[1], Json({{"taskId", r.value["id"]},
                             {"shotId", id},
                             {"kind", "tts"},
                             {"phase", "done"},
                             {"resultPath", path},
                             {"error", ""}}));
}

TEST_F(Dubbing, OpenAiStyleCosyVoiceAndGlmAndThePreview) {
  // The endpoint is the full speech address with a trailing slash: the slash goes and nothing is
  // appended. Tests that give just "/v1" get "/audio/speech" added.
  add_tts(ai_.fake.url("/v1/audio/speech/"), "M");
  character("林七", "anna", "温柔");
  character("老周", "BV001_streaming");
  // Narration and dialogue are spoken as one text with a line break between. The style 温柔 comes
  // from the speaker and 高兴 from the shot's padded emotion " 开心 ".
  const auto cosy = shot("夜色渐深", "开心就好", "林七", {}, " 开心 ");
  const auto glm = shot("", "走吧", "老周", {}, "开心");

  auto r = ai_.call("generate_shot_audio", {{"shotId", cosy}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The padded override is trimmed and replaces the provider's model for this call, which changes
  // the family: other body fields, another voice and WAV output.
  auto g = ai_.call("generate_shot_audio", {{"shotId", glm}, {"modelOverride", " glm-tts "}});
  ASSERT_TRUE(g.ok) << g.value.dump();
  EXPECT_TRUE(r.value["result_path"].get<std::string>().ends_with(".mp3"));
  EXPECT_TRUE(g.value["result_path"].get<std::string>().ends_with(".wav"));
  EXPECT_EQ(read_bytes(work_.at(g.value["result_path"].get<std::string>())), audio());

  const auto requests = ai_.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/audio/speech");
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), "Bearer " + key_);
  // Compared as text, so key order and escaping count. The middle piece is a backslash and an n,
  // the JSON escape for the line break. The GLM body below has no instruction and no speed,
  // although its shot has the same emotion, and BV001_streaming is replaced by tongtong.
  EXPECT_EQ(requests[0].body,
            R"({"input":"请用温柔、高兴的语气说。<|endofprompt|>夜色渐深)"
            "\\n"
            R"(开心就好","model":"M","response_format":"mp3","speed":1.05,"voice":"M:anna"})");
  EXPECT_EQ(requests[1].body,
            R"({"input":"走吧","model":"glm-tts","response_format":"wav","voice":"tongtong"})");

  auto preview = ai_.call("preview_tts_voice", {{"voice", "anna"}});
  ASSERT_TRUE(preview.ok) << preview.value.dump();
  EXPECT_EQ(preview.value, "data:audio/mpeg;base64," + base64::encode(audio()));
  // GLM gets the plain sample sentence even with a style given, as bodies[3] shows, and the media
  // type of the data URL follows the WAV output.
  auto wav = ai_.call("preview_tts_voice",
                      {{"voice", "anna"}, {"voiceStyle", "低沉"}, {"modelOverride", "glm-tts"}});
  ASSERT_TRUE(wav.ok) << wav.value.dump();
  EXPECT_TRUE(wav.value.get<std::string>().starts_with("data:audio/wav;base64,"));
  const auto bodies = speech_bodies();
  // The first two bodies belong to the shots, the last two to the previews.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[2]["input"], "你好，这是音色试听效果。");
  EXPECT_EQ(bodies[2]["voice"], "M:anna");
  EXPECT_EQ(bodies[3]["voice"], "tongtong");
  EXPECT_EQ(bodies[3]["input"], "你好，这是音色试听效果。");
  // Previews store nothing.
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Dubbing, RefusalsSendNothing) {
  const auto talk = shot("", "站住", "林七");
  // Spaces and a line break count as nothing to say.
  const auto silent = shot("  ", "\n");

  add_tts(ai_.fake.url("/ark/api/v3"), "M");
  auto ark = ai_.call("generate_shot_audio", {{"shotId", talk}});
  ASSERT_FALSE(ark.ok);
  EXPECT_EQ(ark.value["code"], "INVALID_INPUT");
  const std::string refusal = ark.value["message"].get<std::string>();
  EXPECT_TRUE(refusal.starts_with("参数无效: 配音不能用火山方舟（ark）端点")) << refusal;
  // The attempt is recorded as failed with the same text.
  ASSERT_EQ(rows().size(), 1u);
  // The endpoint is refused after the row was made, so the failure stays visible in the task list
  // although no request went out.
  EXPECT_EQ(rows()[0].status, "failed");
  EXPECT_EQ(rows()[0].error.value_or(""), refusal);
  EXPECT_EQ(phases(), (std::vector<std::string>{"submit", "failed"}));

  auto quiet = ai_.call("generate_shot_audio", {{"shotId", silent}});
  ASSERT_FALSE(quiet.ok);
  EXPECT_EQ(quiet.value["code"], "INVALID_INPUT");
  EXPECT_EQ(quiet.value["message"], "参数无效: 该分镜没有对白/旁白，无需配音");
  // Still the one row from before: a shot with nothing to say is turned away before a row is made.
  EXPECT_EQ(rows().size(), 1u);

  // Clears out the ark provider so that the next one added is the one in use.
  ASSERT_TRUE(
      ai_.fx.state->db.with([](db::Connection& c) -> Status { return c.run("DELETE FROM api_provider"); }));
  // The extra holds a cluster but no App ID, which alone is enough for a refusal.
  add_tts(ai_.fake.url("/openspeech/tts"), "volc", R"({"cluster":"c"})");
  auto appid = ai_.call("generate_shot_audio", {{"shotId", talk}});
  ASSERT_FALSE(appid.ok);
  EXPECT_EQ(appid.value["message"], "参数无效: 字节豆包配音需配置 App ID（设置 → 配音 → 添加时填写）");
  auto preview = ai_.call("preview_tts_voice", {{"voice", "alex"}});
  ASSERT_FALSE(preview.ok);
  EXPECT_EQ(preview.value["message"], appid.value["message"]);

  auto missing = ai_.call("generate_shot_audio", {{"shotId", 999}});
  EXPECT_EQ(missing.value["code"], "NOT_FOUND");
  EXPECT_EQ(missing.value["message"], "未找到: 分镜 '999' 不存在");
  // Counts the whole test: not one of the calls above reached the provider.
  EXPECT_EQ(ai_.fake.request_count(), 0u);
}

TEST_F(Dubbing, ProviderProblemsSendTheUserToTheVoiceSettings) {
  const auto talk = shot("旁白", "");
  auto none = ai_.call("generate_shot_audio", {{"shotId", talk}});
  // The whole error is compared, kind included, since the kind tells voice settings apart from
  // those of another provider type.
  EXPECT_EQ(none.value, Json({{"code", "PROVIDER_NOT_CONFIGURED"},
                              {"message", "尚未配置配音供应商，请在 设置 → 配音 添加并启用"},
                              {"kind", "tts"}}));
  auto preview = ai_.call("preview_tts_voice", {{"voice", "alex"}});
  EXPECT_EQ(preview.value, none.value);

  // A blank endpoint is checked by the shot service; the preview goes on and fails sending.
  key_ = "";
  // Both endpoint and key are blank. The shot command reports the endpoint, the preview the key.
  add_tts("  ", "M");
  EXPECT_EQ(ai_.call("generate_shot_audio", {{"shotId", talk}}).value["message"],
            "配音供应商未配置端点，请在 设置 → 配音 补全");
  EXPECT_EQ(ai_.call("preview_tts_voice", {{"voice", "alex"}}).value["message"],
            "配音供应商尚未配置 API Key，请在 设置 → 配音 填写");
  // Provider checks come before the row, unlike the ark refusal in the test above, which leaves a
  // failed one.
  EXPECT_TRUE(rows().empty());
}

TEST_F(Dubbing, AShotFallsThroughToItsListedCharactersThenTheNarrator) {
  add_tts(ai_.fake.url("/v1"), "CosyVoice2");
  character("阿九", "__ai__", "阴沉");
  character("林七", "bella", "轻快");
  character("双生", "");
  character("双生", "david");  // never asked: the first of a name decides
  // A voice of one space counts as no voice.
  character("小满", " ");

  struct Case {
    const char* name;
    const char* speaker;
    std::vector<std::string> listed;
    const char* voice;
    const char* input;
  };
  // Voice and style are looked up separately. In the first case 阿九 has the AI marker, so the voice
  // comes from the listed 林七 (bella), but the style is still 阿九's own 阴沉. In the second 小满 has
  // neither, so both come from 林七.
  const Case cases[] = {
      {"AI marker falls to the listed character",
       "阿九",
       {"阿九", "林七"},
       "CosyVoice2:bella",
       "请用阴沉的语气说。<|endofprompt|>台词"},
      {"speaker without a voice",
       "小满",
       {"小满", "林七"},
       "CosyVoice2:bella",
       "请用轻快的语气说。<|endofprompt|>台词"},
      {"first of a name decides",
       "双生",
       {"双生"},
       "CosyVoice2:claire",
       "请用平和的语气说。<|endofprompt|>台词"},
      {"unknown speaker, blank listed",
       "无名",
       {" ", "林七"},
       "CosyVoice2:bella",
       "请用轻快的语气说。<|endofprompt|>台词"},
      {"blank speaker", " ", {"林七"}, "CosyVoice2:bella", "请用轻快的语气说。<|endofprompt|>台词"},
  };
  // The third case is the one that gets this far: 双生 has no voice and nobody else is listed, so
  // claire and 平和 are used.
  ASSERT_TRUE(set_config(ai_.fx.state->db, "tts_narrator_voice", "claire"));
  ASSERT_TRUE(set_config(ai_.fx.state->db, "tts_narrator_style", "平和"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the requests of the case before, so that the one body found below belongs to this
    // shot.
    ai_.fake.reset();
    const auto id = shot("", "台词", c.speaker, c.listed);
    auto r = ai_.call("generate_shot_audio", {{"shotId", id}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    const auto bodies = speech_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["voice"], c.voice);
    EXPECT_EQ(bodies[0]["input"], c.input);
  }

  // Without a narrator the request goes out with no voice and the family's own fallback applies.
  ASSERT_TRUE(set_config(ai_.fx.state->db, "tts_narrator_voice", "  "));
  // The narrator's voice is blank and the style row is gone altogether; both forms count as not
  // set. With no style and no emotion left, the text goes out without an instruction in front.
  ASSERT_TRUE(ai_.fx.state->db.with([](db::Connection& c) -> Status {
    return c.run("DELETE FROM app_config WHERE key = 'tts_narrator_style'");
  }));
  ai_.fake.reset();
  ASSERT_TRUE(ai_.call("generate_shot_audio", {{"shotId", shot("旁白", "", "", {"双生"})}}).ok);
  ASSERT_EQ(speech_bodies().size(), 1u);
  EXPECT_EQ(speech_bodies()[0]["voice"], "CosyVoice2:alex");
  EXPECT_EQ(speech_bodies()[0]["input"], "旁白");
}

TEST_F(Dubbing, ChapterWithAVoicelessSpeakerIsRefusedBeforeAnyRow) {
  add_tts(ai_.fake.url("/v1"), "CosyVoice2");
  character("林七", "bella");
  // The AI marker counts as a configured voice here, so 小满 is missing from the message below
  // although she is listed.
  character("小满", "__ai__");
  shot("", "你是谁", "林七", {"林七", "阿九"});
  shot("风起", "", "", {"老周"});  // narration only: not checked
  // 阿九 was already noted at the first shot and is not named twice.
  shot("", "我是阿九", "阿九", {" 阿九 ", "小满", "阿九"});

  // With allowUnconfigured false one missing voice refuses the whole chapter; the next test passes
  // true and has such speakers dubbed with a substitute.
  auto r = ai_.call("generate_chapter_audios", {{"chapterId", work_.chapter}, {"allowUnconfigured", false}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "VOICE_NOT_CONFIGURED");
  // Names are compared as written: " 阿九 " is listed apart from "阿九".
  EXPECT_EQ(r.value["message"],
            "以下出场角色未在设定集配置音色：阿九、 阿九 。前往设定集为角色配置音色可让同一角色声音一致。");
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(ai_.fake.request_count(), 0u);

  // No shot belongs to chapter 999, which is reported the same way as a chapter of silent shots.
  auto nothing = ai_.call("generate_chapter_audios", {{"chapterId", 999}, {"allowUnconfigured", true}});
  EXPECT_EQ(nothing.value["message"], "参数无效: 本章没有可配音的分镜（需先有对白/旁白）");
}

TEST_F(Dubbing, ChapterGoesOnPastAFailedShot) {
  add_tts(ai_.fake.url("/v1"), "CosyVoice2");
  ASSERT_TRUE(set_config(ai_.fx.state->db, "tts_narrator_voice", "claire"));
  character("林七", "bella");
  const auto ai_voiced = character("小满", "__ai__");
  // Positions count the dubbed shots alone: ids[0], ids[2], ids[3] and ids[4] take 0, 1, 2 and 3.
  // The text "fake:status=500" makes the fake provider answer with that status.
  const std::vector<std::int64_t> ids = {
      shot("", "你是谁", "阿九", {"阿九", "林七"}),
      shot("", "   ", "", {"阿九"}),  // nothing to say: not dubbed, takes no position
      shot("旁白", "", "", {}),
      shot("", "fake:status=500", "林七", {"林七"}),
      shot("", "我来了", "小满", {"小满", "阿九"}),
  };

  // Has to exist before the call to catch its warnings.
  WarnLog warnings("tessaly_zoriv_lib::services::tts");
  auto r = ai_.call("generate_chapter_audios", {{"chapterId", work_.chapter}, {"allowUnconfigured", true}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The command succeeds with null even though a shot failed; the failure shows in the row, the
  // event and the log.
  EXPECT_TRUE(r.value.is_null());

  const auto bodies = speech_bodies();
  // Four bodies because the failing shot was sent too; bodies[2] is its request.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0]["voice"], "CosyVoice2:bella");   // the voiceless speaker takes 林七's voice
  EXPECT_EQ(bodies[1]["voice"], "CosyVoice2:claire");  // narration alone: the narrator
  EXPECT_EQ(bodies[3]["voice"], "CosyVoice2:claire");  // the AI could not cast: the narrator

  auto tasks = rows();
  ASSERT_EQ(tasks.size(), 4u);
  // Turned into shot order, so that index i is also the position in the file name.
  std::reverse(tasks.begin(), tasks.end());
  const std::int64_t expected_shots[] = {ids[0], ids[2], ids[3], ids[4]};
  std::string base;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tasks[i].shot_id, expected_shots[i]);
    if (i == 2) {
      EXPECT_EQ(tasks[i].status, "failed");
      // Just the start is compared, since the rest repeats what the provider answered.
      EXPECT_TRUE(tasks[i].error.value_or("").starts_with("配音合成 HTTP 500: "))
          << tasks[i].error.value_or("");
      continue;
    }
    EXPECT_EQ(tasks[i].status, "done");
    const std::string path = tasks[i].result_path.value_or("");
    // The failed shot keeps its position, so the last file ends in "_3.mp3" and not "_2.mp3".
    const std::string suffix = "_" + std::to_string(i) + ".mp3";
    const std::string prefix = "storyboard_audios/" + std::to_string(work_.project) + "/" +
                               std::to_string(work_.chapter) + "/shot_" + std::to_string(expected_shots[i]) +
                               "_";
    ASSERT_TRUE(shaped(path, prefix, 14, suffix)) << path;
    const std::string stamp = path.substr(prefix.size(), 14);
    // The shape was asserted just above, so the 14 characters cut out here are known to be digits.
    if (base.empty()) base = stamp;
    EXPECT_EQ(stamp, base);  // one stamp for the whole run
    EXPECT_EQ(read_bytes(work_.at(path)), audio());
  }
  // Each submit is followed by its own outcome before the next one, so the shots are dubbed one
  // after another.
  EXPECT_EQ(phases(), (std::vector<std::string>{"submit", "done", "submit", "done", "submit", "failed",
                                                "submit", "done"}));

  const auto lines = warnings.lines();
  // Casting is tried before the shots, so its warning comes first. It fails for want of a chat
  // provider, which does not stop the run.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "AI 决定音色失败（角色 " + std::to_string(ai_voiced) +
                          "，退化默认）: 尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用");
  EXPECT_TRUE(
      lines[1].starts_with("分镜 " + std::to_string(ids[3]) + " 配音失败（继续后续）: 配音合成 HTTP 500"))
      << lines[1];
  // The marker stays stored after a failed casting, so a later run can try again.
  EXPECT_EQ(load_character(ai_.fx.state->db, ai_voiced).value()->voice_id, "__ai__");
}

TEST_F(Dubbing, AiCastsLeadsFirstAndEachPickIsTakenForTheNext) {
  add_tts(ai_.fake.url("/v1"), "CosyVoice2");
  ai_.add_chat();
  const auto extra = character("配角甲", "__ai__", "", "配角");
  // The padded marker still counts as the AI's. The three are inserted in the reverse of their
  // casting order, so the order seen below comes from their roles and not from their ids.
  const auto villain = character("反派乙", " __ai__ ", "", "大反派");
  const auto lead = character("丙", "__ai__", "", "男主");
  const auto idle = character("路人", "__ai__", "", "主角");  // speaks only in narration shots: not cast
  shot("", "一起上", "丙", {"配角甲", "反派乙", "丙"});
  shot("路人走过", "", "", {"路人"});
  // The replies are handed out in request order: 丙 gets the first benjamin, 反派乙 the second, 配角甲
  // charles. The repeated name forces the clash that is checked below.
  ai_.fake.push_all("/v1/chat/completions", {Reply::chat_text("benjamin"), Reply::chat_text("benjamin"),
                                             Reply::chat_text("charles")});

  auto r = ai_.call("generate_chapter_audios", {{"chapterId", work_.chapter}, {"allowUnconfigured", false}});
  ASSERT_TRUE(r.ok) << r.value.dump();

  std::vector<Json> chats;
  for (const auto& q : ai_.fake.requests())
    if (q.path == "/v1/chat/completions") chats.push_back(Json::parse(q.body));
  ASSERT_EQ(chats.size(), 3u);
  // The second message describes the character to cast; the first holds the instructions, with the
  // voices already taken.
  const auto user_of = [](const Json& b) { return b["messages"][1]["content"].get<std::string>(); };
  EXPECT_TRUE(user_of(chats[0]).starts_with("角色名：丙"));
  EXPECT_TRUE(user_of(chats[1]).starts_with("角色名：反派乙"));
  EXPECT_TRUE(user_of(chats[2]).starts_with("角色名：配角甲"));
  // The second casting already sees the first pick as taken.
  EXPECT_NE(chats[1]["messages"][0]["content"].get<std::string>().find("占用，请尽量避开"), std::string::npos);

  // Reads the row again, so the picks are shown to be stored and not just used for this run.
  auto voice_of = [&](std::int64_t id) { return load_character(ai_.fx.state->db, id).value()->voice_id; };
  EXPECT_EQ(voice_of(lead), "benjamin");
  EXPECT_EQ(voice_of(villain), "alex");  // benjamin was held: steered to a free male voice
  EXPECT_EQ(voice_of(extra), "charles");
  EXPECT_EQ(voice_of(idle), "__ai__");
  const auto bodies = speech_bodies();
  // One for the dialogue and one for the narration. The first already speaks with the new voice,
  // so casting ends before dubbing begins.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["voice"], "CosyVoice2:benjamin");
}

TEST_F(Dubbing, AFileWriteFailureFailsTheRow) {
  add_tts(ai_.fake.url("/v1"), "CosyVoice2");
  const auto id = shot("旁白", "");
  // A regular file where the audio folder belongs makes creating the folders below it fail. The
  // temporary stream closes at the end of the statement, so its text is on disk before the command
  // runs.
  std::ofstream(work_.at("storyboard_audios")) << "in the way";

  auto r = ai_.call("generate_shot_audio", {{"shotId", id}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["code"], "IO_ERROR");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].status, "failed");
  // The row, the event and the reply all carry the same message.
  EXPECT_EQ(rows()[0].error.value_or(""), r.value["message"]);
  EXPECT_EQ(phases(), (std::vector<std::string>{"submit", "failed"}));
  EXPECT_EQ(ai_.events(kProgress).back()["error"], r.value["message"]);
  EXPECT_EQ(read_bytes(work_.at("storyboard_audios")), "in the way");
}

// ---- the voice rules ----

TEST(DubbingRules, SpeechTextVoicesAndRoleRanks) {
  // Each part is trimmed, and a blank part takes its line break with it.
  EXPECT_EQ(join_speech_text(" 夜深了 ", " 走吧 "), "夜深了\n走吧");
  EXPECT_EQ(join_speech_text("  ", "走吧"), "走吧");
  EXPECT_EQ(join_speech_text("夜深了", "\t"), "夜深了");
  EXPECT_EQ(join_speech_text("", ""), "");

  // Two entries share the name 林七 once trimmed, one has a padded marker, and the last has the
  // marker as its name and a capitalised one as its voice.
  std::vector<Character> cs(4);
  cs[0].name = " 林七 ";
  cs[0].voice_id = " anna ";
  cs[0].voice_style = "  ";
  cs[1].name = "林七";
  cs[1].voice_id = "bella";
  cs[1].voice_style = "轻快";
  cs[2].name = "阿九";
  cs[2].voice_id = " __ai__ ";
  cs[2].voice_style = " 阴沉";
  cs[3].name = "__ai__";
  cs[3].voice_id = "__AI__";
  EXPECT_EQ(speaker_voice_id(cs, "林七 ").value_or("-"), " anna ");  // stored text, not trimmed
  EXPECT_EQ(speaker_voice_style(cs, "林七").value_or("-"), "-");     // the first decides, even when blank
  // The padded marker is recognised and means no voice, while the style of the same character is
  // still given, as stored.
  EXPECT_EQ(speaker_voice_id(cs, "阿九").value_or("-"), "-");
  EXPECT_EQ(speaker_voice_style(cs, "阿九").value_or("-"), " 阴沉");
  EXPECT_EQ(speaker_voice_id(cs, "__ai__").value_or("-"), "__AI__");  // only the exact marker is the AI's
  EXPECT_EQ(speaker_voice_id(cs, "无名").value_or("-"), "-");

  // A role with both words, 反派主角, ranks as a lead. Surrounding spaces do not matter, and a blank
  // role ranks with the supporting ones.
  const std::pair<const char*, int> ranks[] = {{"男主", 0}, {" 主角 ", 0}, {"反派主角", 0}, {"反派", 1},
                                               {"宿敌", 1}, {"配角", 2},   {"", 2}};
  for (const auto& [role, rank] : ranks) EXPECT_EQ(role_rank(role), rank) << role;
}

}  // namespace
}  // namespace tz
