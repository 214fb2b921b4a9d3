// The general HTTP client of non-chat provider calls (image, speech, video, relay), its small request
// helpers, and the connectivity probe of an endpoint and key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/http_client.hpp"
#include "shared/error.hpp"

namespace tz {

// The word in a Volcano speech endpoint's host, and that service's speech-synthesis endpoint (a build
// setting, shared with the speech client's refusal text).
#ifndef TZ_VOLC_SPEECH_TTS_URL
#define TZ_VOLC_SPEECH_TTS_URL "https://openspeech.bytedance.com/api/v1/tts"
#endif
inline constexpr const char* kVolcSpeechHostWord = "openspeech";
inline constexpr const char* kVolcSpeechTtsUrl = TZ_VOLC_SPEECH_TTS_URL;

// Connect limit 15 s, whole exchange 240 s.
http::Client build_http_client();
// The client of the checks a user waits on (connection tests, the relay's model list): connect limit 15 s,
// whole exchange 30 s, so a server that never answers is reported in seconds, not minutes.
http::Client build_probe_http_client();

http::Request get_request(std::string_view url);
http::Request& with_bearer(http::Request& req, std::string_view key);

// The string elements of a JSON list, ASCII letters lowered; other elements are skipped.
std::vector<std::string> lowercase_string_values(const nlohmann::json& list);
std::vector<std::string> lowercase_string_values(const nlohmann::ordered_json& list);

// Volcano speech endpoints pass when they name the tts path (no request); any other endpoint must answer
// GET {base}/models with 2xx for the trimmed key (through `build_probe_http_client`). Every failure is a
// Custom error.
Status probe_provider_endpoint(std::string_view endpoint, std::string_view api_key);
// The same with a client of the caller's (tests, shorter limits).
Status probe_provider_endpoint(std::string_view endpoint, std::string_view api_key,
                               const http::Client& client);

}  // namespace tz
