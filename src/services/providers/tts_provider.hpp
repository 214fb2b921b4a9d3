// The speech client: one text becomes audio bytes through the speech provider. Two families, chosen by the
// endpoint: Volcano speech (a JSON request to the stored endpoint, answered with base64 audio inside JSON)
// and the OpenAI-style "/audio/speech" call (answered with the raw audio), where the model picks the GLM or
// the CosyVoice voice rules. A voice of the other family (left over after the user switched providers) is
// replaced by that family's fixed voice with a warning, never refused. Also the emotion tables that turn a
// free-text emotion into provider parameters, and the audio format of a model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "shared/error.hpp"

namespace tz {

struct SpeechRequest {
  std::string text;     // what is spoken, sent as given
  std::string voice;    // voice id as assigned; may be blank
  std::string format;   // the extension the caller expects: "wav" or "mp3"
  std::string emotion;  // free text such as a shot's emotion; may be blank
  std::string style;    // free speaking style such as a character's voice style; may be blank
};

struct VolcanoTtsConfig {
  std::string endpoint;  // as stored
  std::string appid;
  std::string cluster;
  std::string token;  // the API key
};

struct OpenAiTtsConfig {
  std::string endpoint;  // as stored
  std::string model;
  std::string api_key;
};

struct EmotionParams {
  double speed = 1.0;
  double loudness = 1.0;
  std::int64_t scale = 4;

  bool operator==(const EmotionParams&) const = default;
};

// "wav" when the model (ASCII letters lower-cased) contains "glm", else "mp3".
std::string audio_format_for_model(std::string_view model);

// One of "happy", "sad", "angry", "surprise", "fear", "hate" by the first keyword row that occurs in the
// text; nothing for a blank text or no match.
std::optional<std::string_view> map_emotion_key(std::string_view text);
// The two-character word of the emotion key: 高兴, 悲伤, 愤怒, 惊讶, 恐惧, 厌恶.
std::optional<std::string_view> emotion_word(std::string_view text);
// Speed, loudness and emotion scale by a keyword table of its own order; 1.0, 1.0, 4 when nothing matches.
// Looked up apart from the key: 悲 with 愤 gives the key "sad" and the factors of anger.
EmotionParams emotion_speech_params(std::string_view text);

// Speaks `request.text` with the provider's endpoint, model and extra (its JSON text) and the plain key.
// One request, no retry; each call builds its own client (connect 15 s, whole exchange 240 s). Blank text,
// a Volcano provider without App ID and an endpoint of the Volcano model platform are InvalidInput with
// nothing sent; every answer failure is a Custom error with its own text.
Result<std::string> synthesize_speech(std::string_view api_key, std::string_view endpoint,
                                      std::string_view model, std::string_view extra,
                                      const SpeechRequest& request);

// ---- the wire, exposed for tests ----

enum class SpeechFamily { Volcano, OpenAi };

// One planned request: where it goes, its Authorization header and its JSON body.
struct SpeechCall {
  SpeechFamily family = SpeechFamily::OpenAi;
  std::string url;
  std::string authorization;
  std::string body;
  std::string format;  // the response format asked for
};

// Everything `synthesize_speech` decides before it sends, with the request id stamp `now_ms` (milliseconds
// since the Unix epoch). Logs the voice fallbacks.
Result<SpeechCall> plan_speech_call(std::string_view api_key, std::string_view endpoint,
                                    std::string_view model, std::string_view extra,
                                    const SpeechRequest& request, std::int64_t now_ms);
// Sends a planned call and reads its answer.
Result<std::string> send_speech_call(const http::Client& client, const SpeechCall& call);
// The audio of a Volcano answer body that came with a 2xx status (its code, data and base64 checked).
Result<std::string> volcano_answer_audio(std::string_view body);

// The Volcano provider's settings from its extra JSON text (unparsable counts as null): appid as given,
// cluster trimmed, "volcano_tts" when absent, not a text or blank.
VolcanoTtsConfig volcano_tts_config(std::string_view endpoint, std::string_view api_key,
                                    std::string_view extra);
// "{endpoint}/audio/speech", or the endpoint itself when it already ends so (trailing "/" dropped).
std::string openai_speech_url(std::string_view endpoint);
// The refusal of an endpoint of the Volcano model platform, which has no speech synthesis.
std::string ark_speech_refusal();

}  // namespace tz
