#include "services/providers/relay.hpp"
#include "shared/ascii.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/provider_store.hpp"
#include "platform/http_client.hpp"
#include "services/app_state.hpp"
#include "services/providers/probe.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/provider_error.hpp"
#include "shared/json_reader.hpp"
#include "shared/url_text.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

struct RelayKind {
  const char* kind;
  std::optional<std::string> OrvantaConfigInput::*model;
  const char* name;
};

constexpr RelayKind kRelayKinds[] = {
    {"chat", &OrvantaConfigInput::chat_model, "TessalyAIVelmora"},
    {"image", &OrvantaConfigInput::image_model, "TessalyAIVelmora 生图"},
    {"video", &OrvantaConfigInput::video_model, "TessalyAIVelmora 视频"},
    {"tts", &OrvantaConfigInput::tts_model, "TessalyAIVelmora 配音"},
};

std::string trimmed(const std::optional<std::string>& v) {
  return v ? std::string(utf8::trim(*v)) : std::string();
}

}  // namespace

std::expected<OrvantaConfigInput, std::string> read_orvanta_config_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "OrvantaConfigInput",
                       {"endpoint", "api_key", "chat_model", "image_model", "video_model", "tts_model"});
  OrvantaConfigInput in;
  in.endpoint = r.opt<std::string>("endpoint");
  in.api_key = r.opt<std::string>("api_key");
  in.chat_model = r.opt<std::string>("chat_model");
  in.image_model = r.opt<std::string>("image_model");
  in.video_model = r.opt<std::string>("video_model");
  in.tts_model = r.opt<std::string>("tts_model");
  return r.finish(std::move(in));
}

bool is_orvanta_endpoint(std::string_view endpoint) {
  return ascii::lower(endpoint).find(kOrvantaWord) != std::string::npos;
}

bool is_http_endpoint(std::string_view endpoint) {
  if (endpoint.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  auto origin = http::url_origin(endpoint);
  return origin && (origin->scheme == "http" || origin->scheme == "https") &&
         // The client reads "https:host" as a URL too; a relay address is always written out whole.
         ascii::lower(endpoint.substr(0, origin->scheme.size() + 3)) == origin->scheme + "://";
}

const ApiProvider* find_relay_provider(const std::vector<ApiProvider>& providers, std::string_view kind) {
  const RelayKind* relay = nullptr;
  for (const RelayKind& rk : kRelayKinds) {
    if (kind == rk.kind) relay = &rk;
  }
  if (!relay) return nullptr;
  // The rows a save wrote carry the relay's names: they are the relay's whatever endpoint they were given.
  for (const ApiProvider& p : providers) {
    if (p.kind == relay->kind && p.name == relay->name) return &p;
  }
  // A row the user made for the relay (or one of an older version) is known by the relay's word.
  for (const ApiProvider& p : providers) {
    if (p.kind == relay->kind && is_orvanta_endpoint(p.endpoint)) return &p;
  }
  return nullptr;
}

Status save_orvanta_config(AppState& state, const OrvantaConfigInput& input) {
  std::string endpoint = trimmed(input.endpoint);
  if (endpoint.empty()) endpoint = std::string(kOrvantaDefaultEndpoint);
  if (!is_http_endpoint(endpoint)) {
    return fail(AppError::invalid_input("API 端点必须是以 http:// 或 https:// 开头的网址"));
  }
  const std::string key = trimmed(input.api_key);
  const bool has_key = !key.empty();
  // The key is stored only after a kind's provider was rewritten: refuse a bad one before anything changes.
  if (has_key) {
    if (auto ok = check_provider_key_text(key); !ok) return ok;
  }

  auto snapshot = list_provider_rows(state.db);
  if (!snapshot) return fail(snapshot.error());

  for (const RelayKind& rk : kRelayKinds) {
    const std::string model = trimmed(input.*rk.model);
    const ApiProvider* found = find_relay_provider(*snapshot, rk.kind);
    std::int64_t id = 0;
    if (found) {
      ApiProviderInput in;
      in.name = rk.name;
      in.endpoint = endpoint;
      in.model = model.empty() ? found->model : model;
      in.kind = rk.kind;
      in.enabled = true;
      // Whether a row changed is not looked at: the row came from the snapshot just taken.
      if (auto ok = update_provider_row(state.db, found->id, in); !ok) return fail(ok.error());
      id = found->id;
    } else {
      ApiProviderInput in;
      in.name = rk.name;
      in.endpoint = endpoint;
      in.model = model;
      in.kind = rk.kind;
      in.enabled = true;
      if (has_key) in.api_key = key;
      auto created = create_provider(state, in);
      if (!created) return fail(created.error());
      id = *created;
    }
    if (has_key) {
      if (auto ok = set_provider_key(state, id, key); !ok) return fail(ok.error());
    }
    if (auto ok = set_active_provider_row(state.db, id); !ok) return fail(ok.error());
  }
  return {};
}

void to_json(nlohmann::ordered_json& j, const OrvantaModels& m) {
  j = {{"chat", m.chat}, {"image", m.image}, {"video", m.video}, {"tts", m.tts}};
}

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

// The list a model belongs in, first match wins; nullptr drops it (speech recognition makes nothing the
// program can use, and "asr" must be looked at before "tts" catches names such as "asr-tts-bundle").
std::vector<std::string> OrvantaModels::*category_of(const std::vector<std::string>& types,
                                                     const std::string& lower) {
  for (const auto& t : types)
    if (contains(t, "image-generation")) return &OrvantaModels::image;
  if (contains(lower, "asr")) return nullptr;
  if (contains(lower, "tts")) return &OrvantaModels::tts;
  if (contains(lower, "image")) return &OrvantaModels::image;
  for (std::string_view word : {"seedance", "kling", "-t2v", "-i2v", "video"})
    if (contains(lower, word)) return &OrvantaModels::video;
  return &OrvantaModels::chat;
}

}  // namespace

Result<OrvantaModels> read_orvanta_models(std::string_view body) {
  auto parsed = json::parse(body, kMaxModelListValues);
  if (!parsed) return fail(AppError::custom(fmt::format("模型列表解析失败: {}", parsed.error())));
  OrvantaModels out;
  const json::Value& root = *parsed;
  if (!root.is_object()) return out;
  auto data = root.find("data");
  if (data == root.end() || !data->is_array()) return out;
  for (const auto& item : *data) {
    if (!item.is_object()) continue;
    auto id_it = item.find("id");
    if (id_it == item.end() || !id_it->is_string()) continue;
    const std::string_view id = utf8::trim(id_it->get_ref<const std::string&>());
    if (id.empty()) continue;
    std::vector<std::string> types;
    if (auto t = item.find("supported_endpoint_types"); t != item.end()) types = lowercase_string_values(*t);
    if (auto list = category_of(types, ascii::lower(id))) (out.*list).emplace_back(id);
  }
  return out;
}

std::string orvanta_models_url(const std::optional<std::string>& endpoint) {
  std::string_view base = endpoint ? utf8::trim(*endpoint) : std::string_view();
  if (base.empty()) base = kOrvantaDefaultEndpoint;
  return fmt::format("{}/models", trim_trailing_slashes(base));
}

Result<OrvantaModels> fetch_orvanta_models(std::string_view api_key,
                                           const std::optional<std::string>& endpoint) {
  const std::string_view key = utf8::trim(api_key);
  if (key.empty()) return fail(AppError::invalid_input("请先填写 API Key 再拉取模型"));
  http::Request req = get_request(orvanta_models_url(endpoint));
  with_bearer(req, key);
  http::ClientOptions options = build_probe_http_client().options();
  options.max_body = kMaxModelListBytes;
  auto resp = http::Client(std::move(options)).send(req);
  if (!resp) {
    const http::Error& err = resp.error();
    // A refusal whose body could not be read is quoted as empty.
    if (err.status && (*err.status < 200 || *err.status > 299))
      return fail(AppError::custom(fmt::format("拉取模型 HTTP {}: ", *err.status)));
    return fail(
        mask_api_key(AppError::custom(fmt::format("拉取模型失败: {}", describe_http_error(err))), key));
  }
  if (!resp->success()) {
    // Masked before the cut, so no part of an echoed key survives at the cut.
    return fail(AppError::custom(
        fmt::format("拉取模型 HTTP {}: {}", resp->status,
                    truncate_chars(mask_api_key(utf8::to_valid_lossy(resp->body), key), 200))));
  }
  return read_orvanta_models(resp->body);
}

}  // namespace tz
