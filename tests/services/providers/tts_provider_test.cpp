// The speech client: the emotion tables, the family choice and voice fallbacks of both families, the bodies
// as sent, and every answer failure against the fake provider.
#include "services/providers/tts_provider.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_provider.hpp"
#include "media_fake.hpp"
#include "shared/base64.hpp"
#include "support/warn_log.hpp"

namespace tz {
namespace {

using fake::FakeProvider;
using fake::Reply;
using testing::WarnLog;

// The log target whose warnings the tests collect. It has to match the client's target exactly, or
// the expected warnings would not be found.
constexpr const char* kWarnTarget = "tessaly_zoriv_lib::services::ai::tts_provider";
// Used for every request, and also searched for in error texts to show that a refusal does not
// reveal it.
constexpr const char* kKey = "sk-speech-key-0001";

// Shortens the cases by letting unused fields default to empty. The order of the parameters is not
// that of SpeechRequest: the format comes last here, as few cases set it, but third in the struct.
SpeechRequest speech(std::string text, std::string voice = "", std::string emotion = "",
                     std::string style = "", std::string format = "") {
  // An aggregate filled by position, and all its fields here are strings. A swapped pair would
  // still compile, so a change to the struct's order must be repeated here.
  return SpeechRequest{std::move(text), std::move(voice), std::move(format), std::move(emotion),
                       std::move(style)};
}

// ---- emotion tables ----

struct EmotionCase {
  const char* text;
  const char* key;  // "" for none
  const char* word;
  // Speed, loudness and emotion scale, in this order. For 紧张 the values {1.1, 0.9, 4} appear in
  // the request body below as speed_ratio 1.1, loudness_ratio 0.9 and emotion_scale 4.
  EmotionParams params;
};

// Keywords are found anywhere in the text, so 有点紧张 matches through 紧张. The first matching row wins
// in each table, and since the rows are ordered differently, one text can get its key from one
// emotion and its factors from another. The mixed cases fix that order, so reordering either table
// fails here.
TEST(SpeechEmotion, KeyWordAndFactorsAreLookedUpApart) {
  const EmotionCase cases[] = {
      {"", "", "", {1.0, 1.0, 4}},
      {"   ", "", "", {1.0, 1.0, 4}},
      {"平静", "", "", {1.0, 1.0, 4}},
      {"有点紧张", "fear", "恐惧", {1.1, 0.9, 4}},
      {"开心", "happy", "高兴", {1.05, 1.1, 4}},
      {"惊喜", "happy", "高兴", {1.05, 1.1, 4}},
      {"难过", "sad", "悲伤", {0.9, 0.85, 4}},
      {"生气", "angry", "愤怒", {1.1, 1.3, 5}},
      {"震惊", "surprise", "惊讶", {1.1, 1.15, 4}},
      {"嫌弃", "hate", "厌恶", {1.0, 1.0, 4}},
      // 悲 picks the key, 愤 the factors: the two tables keep their own order.
      {"悲愤", "sad", "悲伤", {1.1, 1.3, 5}},
      // 伤 alone is only a factor keyword (the key row wants 伤心).
      {"受伤", "", "", {0.9, 0.85, 4}},
      // Surprise comes before fear among the keys, after it among the factors.
      {"震惊又害怕", "surprise", "惊讶", {1.1, 0.9, 4}},
      // Happy is the first key row and the last factor row.
      {"高兴得哭了", "happy", "高兴", {0.9, 0.85, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The expected text is wrapped in a string_view so that characters are compared and not
    // addresses. An absent key becomes "", which is how the table writes it.
    EXPECT_EQ(map_emotion_key(c.text).value_or(""), std::string_view(c.key));
    EXPECT_EQ(emotion_word(c.text).value_or(""), std::string_view(c.word));
    EXPECT_EQ(emotion_speech_params(c.text), c.params);
  }
}

// A model name with "glm" in it, in upper or lower case and at any position, asks for wav. All
// others get mp3, the empty name included; "FunAudioLLM" has the letters "LLM" but no "glm".
TEST(SpeechEmotion, AudioFormatFollowsTheModel) {
  EXPECT_EQ(audio_format_for_model("glm-4-voice"), "wav");
  EXPECT_EQ(audio_format_for_model("CogTTS-GLM"), "wav");
  EXPECT_EQ(audio_format_for_model("FunAudioLLM/CosyVoice2-0.5B"), "mp3");
  EXPECT_EQ(audio_format_for_model(""), "mp3");
}

// ---- planned requests ----

nlohmann::json body_of(const SpeechCall& call) {
  // Used where a test looks at single fields. parse throws on invalid JSON, so a malformed body
  // fails the test at this point.
  return nlohmann::json::parse(call.body);
}

TEST(SpeechPlan, VolcanoBodyIsSortedAndCarriesTheEmotionOfExpressiveVoices) {
  WarnLog warnings(kWarnTarget);
  // The blanks show what is trimmed: the endpoint, the cluster and the emotion are, while the
  // spoken text keeps its trailing blank. The last argument is the time from which the request id
  // is made, passed in so that the body is predictable: 1700000000123 becomes "sl-1700000000123".
  auto call = plan_speech_call(kKey, "  https://openspeech.example/api/v1/tts  ", "volcano",
                               R"({"appid":"app1","cluster":"  c9  "})",
                               speech("你好 ", "ALEX", " 有点紧张 "), 1700000000123);
  ASSERT_TRUE(call) << call.error().display();
  EXPECT_EQ(call->family, SpeechFamily::Volcano);
  EXPECT_EQ(call->url, "https://openspeech.example/api/v1/tts");
  // This family expects a semicolon directly after Bearer, without a blank. The key is also sent a
  // second time, as the token in the body.
  EXPECT_EQ(call->authorization, std::string("Bearer;") + kKey);
  EXPECT_EQ(call->body,
            R"({"app":{"appid":"app1","cluster":"c9","token":"sk-speech-key-0001"},)"
            R"("audio":{"emotion":"fear","emotion_scale":4,"enable_emotion":true,"encoding":"mp3",)"
            R"("loudness_ratio":0.9,"speed_ratio":1.1,"voice_type":"zh_female_meilinvyou_moon_bigtts"},)"
            R"("request":{"operation":"query","reqid":"sl-1700000000123","text":"你好 "},)"
            R"("user":{"uid":"tessalycomic"}})");
  // Asserted before the line is indexed. ALEX belongs to the other family, so it is replaced by
  // the default voice and the user's choice is reported in the log.
  ASSERT_EQ(warnings.lines().size(), 1u);
  EXPECT_NE(warnings.lines()[0].find("火山配音收到 CosyVoice 音色 'ALEX'"), std::string::npos);
}

struct VolcanoVoiceCase {
  const char* voice;
  const char* emotion;
  const char* sent;
  bool emotion_fields;
  bool warned;
};

TEST(SpeechPlan, VolcanoVoicesAndWhenTheEmotionGoesOut) {
  // A blank voice takes the default silently, a known voice of the other family takes it with a
  // warning. The emotion is sent if it has a key and the voice can express it: BV700, BV701 and
  // names ending in _bigtts can, whatever their case, while BV001 cannot. 平静 has no key, so even
  // an expressive voice gets no emotion fields.
  const VolcanoVoiceCase cases[] = {
      {"", "", "zh_female_meilinvyou_moon_bigtts", false, false},
      {"  ", "紧张", "zh_female_meilinvyou_moon_bigtts", true, false},
      {"diana", "紧张", "zh_female_meilinvyou_moon_bigtts", true, true},
      {"BV001_streaming", "紧张", "BV001_streaming", false, false},
      {"BV700_streaming", "紧张", "BV700_streaming", true, false},
      {"bv701_streaming", "生气", "bv701_streaming", true, false},
      {"zh_male_wennuanahu_moon_bigtts", "平静", "zh_male_wennuanahu_moon_bigtts", false, false},
      {"zh_male_wennuanahu_moon_BIGTTS", "嫌弃", "zh_male_wennuanahu_moon_BIGTTS", true, false},
      // A voice of the GLM family is not recognised here: it goes out as given.
      {"tongtong", "", "tongtong", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice);
    // Created anew in each pass and before the call, so the count below covers this case alone.
    WarnLog warnings(kWarnTarget);
    // The model is empty and the host is written with capitals: the family is chosen by
    // "openspeech" in the endpoint, without regard to case.
    auto call = plan_speech_call(kKey, "https://OpenSpeech.example/tts", "", R"({"appid":"a"})",
                                 speech("t", c.voice, c.emotion), 1);
    ASSERT_TRUE(call) << call.error().display();
    // Copied by value, since the parsed document is a temporary that is gone after this statement.
    const auto audio = body_of(*call)["audio"];
    EXPECT_EQ(audio["voice_type"], c.sent);
    // The three emotion fields go out together or not at all.
    EXPECT_EQ(audio.contains("enable_emotion"), c.emotion_fields);
    EXPECT_EQ(audio.contains("emotion"), c.emotion_fields);
    EXPECT_EQ(audio.contains("emotion_scale"), c.emotion_fields);
    EXPECT_EQ(warnings.lines().size(), c.warned ? 1u : 0u);
  }
}

TEST(SpeechPlan, VolcanoClusterAndAppIdFromTheExtra) {
  struct ExtraCase {
    const char* extra;
    const char* appid;  // nullptr: refused for the App ID
    const char* cluster;
  };
  // The two settings are treated differently. A cluster that is missing, blank or not a string
  // falls back to volcano_tts, while an App ID in that state refuses the request. A usable App ID
  // is sent exactly as entered, blanks included. Extra text that is not JSON acts like an empty
  // object, so the user is told about the missing App ID and not about broken settings.
  const ExtraCase cases[] = {
      {R"({"appid":" a1 ","cluster":"c"})", " a1 ", "c"},
      {R"({"appid":"a1"})", "a1", "volcano_tts"},
      {R"({"appid":"a1","cluster":"   "})", "a1", "volcano_tts"},
      {R"({"appid":"a1","cluster":7})", "a1", "volcano_tts"},
      {R"({})", nullptr, ""},
      {R"({"appid":"  "})", nullptr, ""},
      {R"({"appid":12})", nullptr, ""},
      {"not json", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    auto call = plan_speech_call(kKey, "https://openspeech.example/tts", "", c.extra, speech("t"), 1);
    // The refusing cases have no body to look at, so they end here.
    if (!c.appid) {
      ASSERT_FALSE(call);
      EXPECT_EQ(call.error().kind(), AppError::Kind::InvalidInput);
      EXPECT_EQ(call.error().text(), "字节豆包配音需配置 App ID（设置 → 配音 → 添加时填写）");
      continue;
    }
    ASSERT_TRUE(call) << call.error().display();
    EXPECT_EQ(body_of(*call)["app"]["appid"], c.appid);
    EXPECT_EQ(body_of(*call)["app"]["cluster"], c.cluster);
  }
}

struct OpenAiCase {
  const char* name;
  const char* model;
  SpeechRequest request;
  const char* body;
  bool warned;
};

TEST(SpeechPlan, OpenAiStyleVoicesInstructionsAndSpeed) {
  // A voice without a colon gets the model as prefix, "anna" becoming "M:anna"; one that has a
  // colon stays as it is. The prefix uses the trimmed model, though the model field keeps its
  // blanks. Style comes before emotion in the instruction. Speed is sent if the emotion has a
  // word, so 受伤 sends none despite its factor of 0.9. GLM models get neither instruction nor
  // speed, and wav even when mp3 was asked for.
  const OpenAiCase cases[] = {
      {"cosyvoice with style and emotion", "M", speech("你好", "anna", "开心", "温柔", "mp3"),
       R"({"input":"请用温柔、高兴的语气说。<|endofprompt|>你好","model":"M","response_format":"mp3","speed":1.05,"voice":"M:anna"})",
       false},
      {"style only", "M", speech("你好", "M2:bella", "", " 低沉 "),
       R"({"input":"请用低沉的语气说。<|endofprompt|>你好","model":"M","response_format":"mp3","voice":"M2:bella"})",
       false},
      {"emotion only", " M ", speech("你好", "", "生气", "", "wav"),
       R"({"input":"请用愤怒的语气说。<|endofprompt|>你好","model":" M ","response_format":"wav","speed":1.1,"voice":"M:alex"})",
       false},
      {"an emotion without a word sends no speed", "M", speech("你好", "alex", "受伤"),
       R"({"input":"你好","model":"M","response_format":"mp3","voice":"M:alex"})", false},
      {"volcano voice falls back to alex", "M", speech("你好", "BV700_streaming"),
       R"({"input":"你好","model":"M","response_format":"mp3","voice":"M:alex"})", true},
      {"bigtts voice falls back too", "M", speech("你好", "zh_female_x_BIGTTS"),
       R"({"input":"你好","model":"M","response_format":"mp3","voice":"M:alex"})", true},
      {"glm sends the bare text in wav", "glm-tts", speech("你好", "jieyu", "开心", "温柔", "mp3"),
       R"({"input":"你好","model":"glm-tts","response_format":"wav","voice":"jieyu"})", false},
      {"glm falls back to tongtong", "GLM-tts", speech("你好", "BV001_streaming"),
       R"({"input":"你好","model":"GLM-tts","response_format":"wav","voice":"tongtong"})", true},
      {"glm compares voices exactly", "glm-tts", speech("你好", "Jieyu"),
       R"({"input":"你好","model":"glm-tts","response_format":"wav","voice":"tongtong"})", true},
      {"glm blank voice", "glm-tts", speech("你好"),
       R"({"input":"你好","model":"glm-tts","response_format":"wav","voice":"tongtong"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WarnLog warnings(kWarnTarget);
    auto call = plan_speech_call(kKey, "https://api.example/v1", c.model, "{}", c.request, 1);
    ASSERT_TRUE(call) << call.error().display();
    EXPECT_EQ(call->family, SpeechFamily::OpenAi);
    EXPECT_EQ(call->url, "https://api.example/v1/audio/speech");
    EXPECT_EQ(call->authorization, std::string("Bearer ") + kKey);
    // Compared as a whole string, so an extra field such as an unwanted speed is noticed as well.
    EXPECT_EQ(call->body, c.body);
    EXPECT_EQ(warnings.lines().size(), c.warned ? 1u : 0u);
  }
}

TEST(SpeechPlan, SpeechUrlAndRefusals) {
  // Trailing slashes are removed first, then the path is added unless it is already there in full.
  // A half path such as /v1/audio is not recognised and gets the whole addition.
  EXPECT_EQ(openai_speech_url("https://x/v1/audio/speech/"), "https://x/v1/audio/speech");
  EXPECT_EQ(openai_speech_url("https://x/v1///"), "https://x/v1/audio/speech");
  EXPECT_EQ(openai_speech_url("https://x/v1/audio"), "https://x/v1/audio/audio/speech");

  // The platform is recognised by its host name or by an ark segment in the path, in either case
  // of letters.
  for (const char* endpoint : {"https://ark.cn-beijing.volces.com/api/v3", "https://proxy.example/ARK/v1"}) {
    SCOPED_TRACE(endpoint);
    auto call = plan_speech_call(kKey, endpoint, "m", "{}", speech("t"), 1);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(call.error().text(), ark_speech_refusal());
  }
  // "openspeech" wins over the platform's marks.
  EXPECT_TRUE(
      plan_speech_call(kKey, "https://openspeech.example/ark/tts", "", R"({"appid":"a"})", speech("t"), 1));
  // The length in bytes, a cheap guard on the entire text. Any change of wording has to be
  // followed by a new number here.
  EXPECT_EQ(ark_speech_refusal().size(), 514u);
  EXPECT_TRUE(ark_speech_refusal().starts_with("配音不能用火山方舟（ark）端点"));

  // One endpoint for each family. The App ID is given so that the blank text is the sole reason
  // for the refusal; a text of blanks and line breaks counts as empty.
  for (const char* endpoint : {"https://openspeech.example/tts", "https://api.example/v1"}) {
    SCOPED_TRACE(endpoint);
    auto call = plan_speech_call(kKey, endpoint, "m", R"({"appid":"a"})", speech(" \n "), 1);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(call.error().text(), "配音文本为空");
  }
}

// ---- against the fake ----

class SpeechCallTest : public ::testing::Test {
 protected:
  // The path carries "openspeech" because the loopback host cannot, and the family is decided by
  // the endpoint text.
  std::string volcano_endpoint() { return fake_.url("/api/v1/openspeech/tts"); }
  // The trailing slash is deliberate: the request must still arrive at /v1/audio/speech.
  std::string openai_endpoint() { return fake_.url("/v1/"); }

  // The test framework builds a new fixture for each test, so scripted replies and recorded
  // requests do not pass from one test to the next.
  FakeProvider fake_;
};

TEST_F(SpeechCallTest, BothFamiliesAnswerTheServedAudio) {
  const std::string& audio = fake_.media().audio().bytes;
  // The audio comes as base64 in a JSON field for this family and has to be decoded. Comparing
  // both families with the same served bytes shows that callers get plain audio either way.
  auto volc = synthesize_speech(kKey, volcano_endpoint(), "", R"({"appid":"app1"})", speech("一句话"));
  ASSERT_TRUE(volc) << volc.error().display();
  EXPECT_EQ(*volc, audio);
  auto open =
      synthesize_speech(kKey, openai_endpoint(), "FunAudioLLM/CosyVoice2-0.5B", "{}", speech("一句话"));
  ASSERT_TRUE(open) << open.error().display();
  EXPECT_EQ(*open, audio);

  const auto requests = fake_.requests();
  // Asserted since both entries are indexed below. The order is that of the two calls, as each
  // waits for its answer.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/openspeech/tts");
  EXPECT_EQ(requests[0].header("Authorization").value_or(""), std::string("Bearer;") + kKey);
  EXPECT_EQ(requests[0].header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(requests[1].path, "/v1/audio/speech");
  EXPECT_EQ(requests[1].header("Authorization").value_or(""), std::string("Bearer ") + kKey);
}

struct FailureCase {
  const char* name;
  bool volcano;
  std::optional<Reply> scripted;  // else the text's directives shape the answer
  const char* text;
  const char* message;  // the whole text, or its start when it ends with "*"
};

TEST_F(SpeechCallTest, EveryAnswerFailureHasItsText) {
  // Code 3000 is the success value for Volcano, so the cases about data use it and those with 3050
  // and 4000 fail on the code. Null data is treated like absent data, but a null or absent code is
  // a parse failure. "QUJD RA==" is refused for the blank in the middle: base64 is read strictly.
  const FailureCase cases[] = {
      {"volcano refused", true, std::nullopt, "fake:status=500",
       "配音合成 HTTP 500: fake refusal: fake:status=500"},
      {"volcano code", true, std::nullopt, "fake:code=3050", "配音合成失败(code 3050): fake code"},
      {"volcano code without message", true, Reply::json(200, R"({"code":4000})"), "t",
       "配音合成失败(code 4000): "},
      {"volcano no data", true, std::nullopt, "fake:noaudio", "配音响应未返回音频数据"},
      {"volcano null data", true, Reply::json(200, R"({"code":3000,"data":null,"x":[1]})"), "t",
       "配音响应未返回音频数据"},
      {"volcano bad base64", true, Reply::json(200, R"({"code":3000,"data":"QUJD RA=="})"), "t",
       "配音音频 base64 解码失败: *"},
      {"volcano no code", true, Reply::json(200, R"({"message":"ok","data":"QUJD"})"), "t",
       "解析配音响应失败: missing field `code`*"},
      {"volcano null code", true, Reply::json(200, R"({"code":null,"data":"QUJD"})"), "t",
       "解析配音响应失败: *"},
      {"volcano code of the wrong type", true, Reply::json(200, R"({"code":"3000","data":"QUJD"})"), "t",
       "解析配音响应失败: invalid type*"},
      {"volcano not json", true, Reply::text(200, "<html>"), "t", "解析配音响应失败: *"},
      {"openai refused", false, std::nullopt, "fake:status=429",
       "配音合成 HTTP 429: fake refusal: fake:status=429"},
      {"openai empty audio", false, std::nullopt, "fake:noaudio", "配音合成返回空音频"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that the request count at the end of the pass starts
    // from zero.
    fake_.reset();
    if (c.scripted) fake_.push("*", *c.scripted);
    auto r = c.volcano ? synthesize_speech(kKey, volcano_endpoint(), "", R"({"appid":"a"})", speech(c.text))
                       : synthesize_speech(kKey, openai_endpoint(), "M", "{}", speech(c.text));
    ASSERT_FALSE(r);
    // All answer failures share this kind, refusals by HTTP status included, so the text is what
    // tells them apart.
    EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
    const std::string msg = c.message;
    // The star is a mark of the table and not part of the message: it is cut off and the rest
    // compared as a start. It is used where the ending is the parser's own wording.
    if (msg.ends_with("*")) {
      EXPECT_TRUE(r.error().text().starts_with(msg.substr(0, msg.size() - 1))) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), msg);
    }
    // One request for each failure: even a 429 or a 500 is not tried again.
    EXPECT_EQ(fake_.request_count(), 1u);
  }
}

TEST_F(SpeechCallTest, LongRefusalsAreCutTo300CharactersAndKeysMasked) {
  // The key begins at character 311 and so lies behind the cut at 300. The ellipsis shows that
  // something was left out.
  fake_.push("*", Reply::text(502, std::string(310, 'y') + kKey));
  auto r = synthesize_speech(kKey, openai_endpoint(), "M", "{}", speech("t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "配音合成 HTTP 502: " + std::string(300, 'y') + "…");

  // Here the body is short enough to be quoted whole, so cutting cannot help and the key itself
  // must be masked.
  fake_.push("*", Reply::text(500, std::string("bad key ") + kKey));
  r = synthesize_speech(kKey, volcano_endpoint(), "", R"({"appid":"a"})", speech("t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().find(kKey), std::string::npos) << r.error().text();
}

TEST_F(SpeechCallTest, AnUnreachableEndpointIsASubmitFailure) {
  // The address is taken while the fake is still running, then the server is stopped so that
  // nothing answers there.
  const std::string endpoint = fake_.url("/v1");
  fake_.stop();
  auto r = synthesize_speech(kKey, endpoint, "M", "{}", speech("t"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
  EXPECT_TRUE(r.error().text().starts_with("提交配音合成失败: ")) << r.error().text();
}

TEST_F(SpeechCallTest, RefusalsSendNothing) {
  // Three different reasons to refuse: an ark endpoint, a missing App ID and an empty text. The
  // count of zero at the end shows that these checks come before any connection, so neither the
  // key nor the text leaves the program.
  EXPECT_FALSE(synthesize_speech(kKey, fake_.url("/ark/v1"), "M", "{}", speech("t")));
  EXPECT_FALSE(synthesize_speech(kKey, volcano_endpoint(), "", "{}", speech("t")));
  EXPECT_FALSE(synthesize_speech(kKey, openai_endpoint(), "M", "{}", speech("")));
  EXPECT_EQ(fake_.request_count(), 0u);
}

}  // namespace
}  // namespace tz
