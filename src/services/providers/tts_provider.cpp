/*
 * Turns one text into audio bytes in two stages: planning, which touches no network and yields a
 * SpeechCall with URL, authorization, body and format, and sending, which posts that call and
 * decodes the answer by the family stored in it. synthesize_speech joins the two, supplies the
 * clock value and masks the API key in a sending error. Planning picks the family from the
 * endpoint text, and each planner settles the voice before it writes its JSON. The emotion tables
 * are pure functions of the text used by both planners, and no state is kept between calls.
 */
#include "services/providers/tts_provider.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "services/providers/answer_limits.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider_error.hpp"
#include "services/providers/voice_catalog.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/json_out.hpp"
#include "shared/json_reader.hpp"
#include "shared/log.hpp"
#include "shared/url_text.hpp"
#include "shared/utf8.hpp"

// Build settings: the Volcano model platform's domain (it has no speech synthesis, so its endpoints are
// refused) and the two addresses the refusal points the user to.
#ifndef TZ_ARK_DOMAIN
#define TZ_ARK_DOMAIN "ark.cn-beijing.volces.com"
#endif
#ifndef TZ_SILICONFLOW_API_BASE
#define TZ_SILICONFLOW_API_BASE "https://api.siliconflow.cn/v1"
#endif

namespace tz {

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::ai::tts_provider";
// Ends in "_bigtts", so a call that falls back to this voice still passes the expressive test in
// plan_volcano and can carry an emotion.
constexpr std::string_view kVolcanoFallbackVoice = "zh_female_meilinvyou_moon_bigtts";
constexpr std::string_view kGlmFallbackVoice = "tongtong";
// Caps how much of a non-2xx answer is quoted in the error, so a long error page does not flood
// the message.
constexpr std::size_t kAnswerTextChars = 300;

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// A substring search without word boundaries: the single character 喜 also matches inside 惊喜.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (contains(text, w)) return true;
  return false;
}

AppError custom(std::string text) {
  return AppError::custom(std::move(text));
}

// Only the code is required. An error answer without audio therefore still parses and reaches the
// code check in volcano_answer_audio.
struct VolcTtsResponse {
  std::int64_t code = 0;
  std::optional<std::string> message;
  std::optional<std::string> data;
};

json::Read<VolcTtsResponse> read_volc_response(const json::Value& v) {
  json::ObjectReader r(v, "VolcTtsResponse", {"code", "message", "data"});
  VolcTtsResponse out;
  out.code = r.req<std::int64_t>("code");
  out.message = r.opt<std::string>("message");
  out.data = r.opt<std::string>("data");
  return r.finish(std::move(out));
}

// Text and App ID are checked before the voice is settled, so a refused request logs no voice
// warning.
Result<SpeechCall> plan_volcano(std::string_view api_key, std::string_view endpoint, std::string_view extra,
                                const SpeechRequest& request, std::int64_t now_ms) {
  const VolcanoTtsConfig config = volcano_tts_config(endpoint, api_key, extra);
  if (utf8::is_blank(request.text)) return fail(AppError::invalid_input("配音文本为空"));
  if (utf8::is_blank(config.appid))
    return fail(AppError::invalid_input("字节豆包配音需配置 App ID（设置 → 配音 → 添加时填写）"));

  // A blank voice is the ordinary unset case and falls back silently, while one recognised as
  // CosyVoice is replaced with a warning. Any other id goes out trimmed but otherwise as given.
  std::string voice(utf8::trim(request.voice));
  if (voice.empty()) {
    voice = kVolcanoFallbackVoice;
  } else if (is_cosyvoice_voice_id(voice)) {
    log_warn(kLogTarget, fmt::format("火山配音收到 CosyVoice 音色 '{}'（疑似切换供应商后旁白/角色音色残留），"
                                     "已回退大模型拟真音色；请在 设置→配音 改用火山音色",
                                     voice));
    voice = kVolcanoFallbackVoice;
  }

  const std::string_view emotion = utf8::trim(request.emotion);
  const EmotionParams params = emotion_speech_params(emotion);
  // nlohmann::json keeps its keys sorted: every object goes out in ascending byte order.
  nlohmann::json audio = {{"voice_type", voice},
                          {"encoding", "mp3"},
                          {"speed_ratio", params.speed},
                          {"loudness_ratio", params.loudness}};
  // Emotion fields go out for these voice ids alone. Other voices still get the speed and loudness
  // ratios, so an emotion can change their delivery too.
  const std::string lowered = ascii::lower(voice);
  const bool expressive =
      lowered.ends_with("_bigtts") || contains(lowered, "bv700") || contains(lowered, "bv701");
  // The key and the factors come from tables with different keywords. 伤感 matches 伤 in the factor
  // table and slows speech to 0.9, yet it yields no key, so no emotion field is sent.
  if (auto key = map_emotion_key(emotion); key && expressive) {
    audio["enable_emotion"] = true;
    audio["emotion"] = std::string(*key);
    audio["emotion_scale"] = params.scale;
  }
  // Taking the stamp as a parameter makes the body repeatable: now_ms 1000 gives the reqid
  // "sl-1000".
  nlohmann::json body = {
      {"app", {{"appid", config.appid}, {"token", config.token}, {"cluster", config.cluster}}},
      {"user", {{"uid", "tessalycomic"}}},
      {"audio", std::move(audio)},
      {"request", {{"reqid", fmt::format("sl-{}", now_ms)}, {"text", request.text}, {"operation", "query"}}},
  };

  SpeechCall call;
  call.family = SpeechFamily::Volcano;
  call.url = std::string(utf8::trim(config.endpoint));
  // The service wants a semicolon and no blank after the scheme word.
  call.authorization = fmt::format("Bearer;{}", config.token);
  call.body = json::dump(body);
  call.format = "mp3";
  return call;
}

// One body shape serves both model kinds. "glm" anywhere in the lower-cased model name switches
// the voice rules, forces wav and leaves out the instruction and the speed.
Result<SpeechCall> plan_openai(std::string_view api_key, std::string_view endpoint, std::string_view model,
                               const SpeechRequest& request) {
  if (utf8::is_blank(request.text)) return fail(AppError::invalid_input("配音文本为空"));
  const bool glm = contains(ascii::lower(model), "glm");
  const std::string v(utf8::trim(request.voice));
  std::string voice;
  std::string format;
  if (glm) {
    // The caller's format is not consulted here; wav matches what audio_format_for_model reports
    // for the same model.
    format = "wav";
    if (v.empty()) {
      voice = kGlmFallbackVoice;
    } else if (is_glm_voice_id(v)) {
      voice = v;
    } else {
      log_warn(kLogTarget, fmt::format("glm-tts 配音收到非 glm 音色 '{}'（疑似切换供应商后残留），已回退 "
                                       "tongtong；请在 设置→配音 改用 glm 音色",
                                       v));
      voice = kGlmFallbackVoice;
    }
  } else {
    format = utf8::is_blank(request.format) ? std::string("mp3") : request.format;
    const std::string m(utf8::trim(model));
    const std::string lowered = ascii::lower(v);
    // Volcano ids are recognised by their shape before the other cases. BV700_streaming is thus
    // replaced instead of being prefixed with the model as if it were a CosyVoice name.
    if (lowered.starts_with("bv") || lowered.ends_with("_streaming") || lowered.ends_with("_bigtts")) {
      log_warn(kLogTarget,
               fmt::format("CosyVoice 配音收到火山音色 '{}'（疑似切换供应商后旁白/角色音色残留），"
                           "已回退 alex；请在 设置→配音 改用 CosyVoice 音色",
                           v));
      voice = m + ":alex";
    } else if (v.empty()) {
      voice = m + ":alex";
    } else if (contains(v, ":")) {
      voice = v;
    } else {
      // CosyVoice voices are addressed as model:name. With the model FunAudioLLM/CosyVoice2-0.5B,
      // the voice "anna" becomes "FunAudioLLM/CosyVoice2-0.5B:anna"; an id that already holds a
      // colon was taken unchanged above.
      voice = fmt::format("{}:{}", m, v);
    }
  }

  const std::string_view style = utf8::trim(request.style);
  const std::string_view emotion = utf8::trim(request.emotion);
  const std::optional<std::string_view> word = emotion_word(emotion);
  // Style 低沉 with an emotion from the sad row gives 请用低沉、悲伤的语气说。 With neither, the string stays
  // empty and the text is sent alone.
  std::string instruction;
  if (!style.empty() && word) {
    instruction = fmt::format("请用{}、{}的语气说。", style, *word);
  } else if (!style.empty()) {
    instruction = fmt::format("请用{}的语气说。", style);
  } else if (word) {
    instruction = fmt::format("请用{}的语气说。", *word);
  }

  nlohmann::json body = nlohmann::json::object();
  body["model"] = std::string(model);
  // The instruction travels inside the input, separated from the spoken text by the
  // <|endofprompt|> marker. A glm model gets the bare text even when an instruction was built.
  body["input"] = glm || instruction.empty() ? request.text
                                             : fmt::format("{}<|endofprompt|>{}", instruction, request.text);
  body["voice"] = voice;
  body["response_format"] = format;
  // Sent only when the emotion maps to a word: 开心 gives 1.05. The table's loudness and scale have
  // no field in this body.
  if (!glm && word) body["speed"] = emotion_speech_params(emotion).speed;

  SpeechCall call;
  call.family = SpeechFamily::OpenAi;
  call.url = openai_speech_url(endpoint);
  call.authorization = fmt::format("Bearer {}", api_key);
  call.body = json::dump(body);
  call.format = std::move(format);
  return call;
}

}  // namespace

// Uses the same "glm" test as plan_openai. Change both together, or the reported format and the
// requested one drift apart.
std::string audio_format_for_model(std::string_view model) {
  return contains(ascii::lower(model), "glm") ? "wav" : "mp3";
}

// Row order decides when several rows match: 又喜又怒 gives "happy" because the joy row is tested
// before the anger row.
std::optional<std::string_view> map_emotion_key(std::string_view text) {
  if (utf8::is_blank(text)) return std::nullopt;
  if (contains_any(text, {"开心", "高兴", "喜", "快乐"})) return "happy";
  if (contains_any(text, {"悲", "难过", "伤心", "哭"})) return "sad";
  if (contains_any(text, {"怒", "愤", "生气"})) return "angry";
  if (contains_any(text, {"惊讶", "震惊", "吃惊"})) return "surprise";
  if (contains_any(text, {"恐", "惧", "害怕", "紧张"})) return "fear";
  if (contains_any(text, {"厌", "恶", "嫌"})) return "hate";
  return std::nullopt;
}

std::optional<std::string_view> emotion_word(std::string_view text) {
  const auto key = map_emotion_key(text);
  if (!key) return std::nullopt;
  if (*key == "happy") return "高兴";
  if (*key == "sad") return "悲伤";
  if (*key == "angry") return "愤怒";
  if (*key == "surprise") return "惊讶";
  if (*key == "fear") return "恐惧";
  // Covers "hate", the one key left. A key added to map_emotion_key needs its own row here, or it
  // would come out as 厌恶.
  return "厌恶";
}

// Anger is tested first, so 又喜又怒 takes speed 1.1, loudness 1.3 and scale 5 although its key is
// "happy". Disgust has no row and gets the neutral values.
EmotionParams emotion_speech_params(std::string_view text) {
  if (contains_any(text, {"怒", "愤", "生气"})) return {1.1, 1.3, 5};
  if (contains_any(text, {"悲", "难过", "伤", "哭"})) return {0.9, 0.85, 4};
  if (contains_any(text, {"恐", "惧", "害怕", "紧张"})) return {1.1, 0.9, 4};
  if (contains_any(text, {"惊讶", "震惊", "吃惊"})) return {1.1, 1.15, 4};
  if (contains_any(text, {"开心", "高兴", "喜", "快乐"})) return {1.05, 1.1, 4};
  return {1.0, 1.0, 4};
}

VolcanoTtsConfig volcano_tts_config(std::string_view endpoint, std::string_view api_key,
                                    std::string_view extra) {
  // Exceptions are switched off, so text that is not JSON gives a discarded value. That is not an
  // object, each lookup comes back empty, and plan_volcano then refuses the blank App ID.
  const nlohmann::json parsed = nlohmann::json::parse(extra, nullptr, false);
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    if (!parsed.is_object()) return std::nullopt;
    auto it = parsed.find(key);
    // Only JSON strings count: {"appid": 123} is treated as if the key were absent.
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  VolcanoTtsConfig config;
  config.endpoint = std::string(endpoint);
  config.appid = text_of("appid").value_or("");
  const std::string cluster(utf8::trim(text_of("cluster").value_or("")));
  config.cluster = cluster.empty() ? std::string("volcano_tts") : cluster;
  config.token = std::string(api_key);
  return config;
}

std::string openai_speech_url(std::string_view endpoint) {
  // Slashes go first, so the suffix test also recognises an endpoint stored as
  // ".../audio/speech/".
  std::string base = trim_trailing_slashes(endpoint);
  if (!base.ends_with("/audio/speech")) base += "/audio/speech";
  return base;
}

std::string ark_speech_refusal() {
  return fmt::format(
      "配音不能用火山方舟（ark）端点——方舟没有语音合成接口（TTS 属「火山语音」另一产品线）。请改用：① "
      "字节豆包配音（火山语音）：端点 {}，需 "
      "appid/cluster/access_token（用「字节豆包配音」预置重新添加才有这些字段）"
      "；② 或 硅基流动 CosyVoice：端点 {}，模型 FunAudioLLM/CosyVoice2-0.5B（编辑当前供应商改这两项 + "
      "填硅基流动 Key 即可）。",
      kVolcSpeechTtsUrl, TZ_SILICONFLOW_API_BASE);
}

Result<SpeechCall> plan_speech_call(std::string_view api_key, std::string_view endpoint,
                                    std::string_view model, std::string_view extra,
                                    const SpeechRequest& request, std::int64_t now_ms) {
  const std::string lowered = ascii::lower(endpoint);
  // Tested before the ark refusal, so an endpoint matching both is planned as Volcano speech. What
  // matches neither is treated as OpenAI-style.
  if (contains(lowered, kVolcSpeechHostWord)) return plan_volcano(api_key, endpoint, extra, request, now_ms);
  if (contains(lowered, TZ_ARK_DOMAIN) || contains(lowered, "/ark"))
    return fail(AppError::invalid_input(ark_speech_refusal()));
  return plan_openai(api_key, endpoint, model, request);
}

Result<std::string> send_speech_call(const http::Client& client, const SpeechCall& call) {
  http::Request req = http::post(call.url);
  req.header("Authorization", call.authorization);
  req.json(call.body);
  auto res = client.send(req);
  // No status in the error means no answer head came, so this is a failed submission. An error
  // with a status goes on to be judged by that status.
  if (!res && !res.error().status)
    return fail(custom(fmt::format("提交配音合成失败: {}", describe_http_error(res.error()))));
  // From here on the answer head arrived; the body may still have failed to arrive.
  const int status = res ? res->status : *res.error().status;
  // Judged before a body read failure: a 500 whose body broke off is reported as HTTP 500 with an
  // empty text, not as a read error.
  if (status < 200 || status > 299) {
    // An answer whose body cannot be read counts as an empty text.
    const std::string text = res ? truncate_chars(res->body, kAnswerTextChars) : std::string();
    return fail(custom(fmt::format("配音合成 HTTP {}: {}", status, text)));
  }
  if (call.family == SpeechFamily::OpenAi) {
    if (!res) return fail(custom(fmt::format("读取配音音频字节失败: {}", describe_http_error(res.error()))));
    if (res->body.empty()) return fail(custom("配音合成返回空音频"));
    return std::move(res->body);
  }

  if (!res) return fail(custom(fmt::format("解析配音响应失败: {}", describe_http_error(res.error()))));
  return volcano_answer_audio(res->body);
}

// A 2xx status does not settle success in this family; the code inside the JSON does. The checks
// run from the outside in, so a provider error is reported with its code and message before the
// missing audio is noticed.
Result<std::string> volcano_answer_audio(std::string_view body) {
  auto answer = json::read_text<VolcTtsResponse>(body, read_volc_response, kAnswerMaxValues);
  if (!answer) return fail(custom(fmt::format("解析配音响应失败: {}", answer.error())));
  if (answer->code != 3000)
    return fail(custom(fmt::format("配音合成失败(code {}): {}", answer->code, answer->message.value_or(""))));
  if (!answer->data || answer->data->empty()) return fail(custom("配音响应未返回音频数据"));
  auto bytes = base64::decode(*answer->data);
  if (!bytes) return fail(custom(fmt::format("配音音频 base64 解码失败: {}", bytes.error())));
  if (bytes->empty()) return fail(custom("配音合成返回空音频"));
  return std::move(*bytes);
}

Result<std::string> synthesize_speech(std::string_view api_key, std::string_view endpoint,
                                      std::string_view model, std::string_view extra,
                                      const SpeechRequest& request) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto call = plan_speech_call(api_key, endpoint, model, extra, request, now_ms);
  // Returned without masking: the planning errors are fixed texts that hold no key.
  if (!call) return fail(call.error());
  auto audio = send_speech_call(build_http_client(), *call);
  // Providers sometimes quote the key they were sent.
  if (!audio) return fail(mask_api_key(std::move(audio.error()), api_key));
  return audio;
}

}  // namespace tz
