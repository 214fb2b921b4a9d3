/*
 * Reads the relay settings from JSON and applies them to the stored providers, one for each entry
 * of kRelayKinds. save_orvanta_config trims the input, checks the key, takes one snapshot of the
 * provider rows and then updates or creates, keys and activates the provider of each kind in turn.
 * The first failing step ends the save, and kinds already handled keep their changes.
 */
#include "services/ai/relay.hpp"
#include "shared/ascii.hpp"

#include <nlohmann/json.hpp>

#include "database/provider_store.hpp"
#include "services/ai/provider.hpp"
#include "services/app_state.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

// Ties a provider kind to the input field that holds its model, through a member pointer, and to
// the display name written on each save. A further kind needs an entry here and a model field that
// the reader fills.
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

// Absent and blank both become an empty string, so the save treats them alike.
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

// The word may stand anywhere in the endpoint and in any letter case, so "ORVANTA" matches too.
bool is_orvanta_endpoint(std::string_view endpoint) {
  return ascii::lower(endpoint).find(kOrvantaWord) != std::string::npos;
}

Status save_orvanta_config(AppState& state, const OrvantaConfigInput& input) {
  std::string endpoint = trimmed(input.endpoint);
  if (endpoint.empty()) endpoint = std::string(kOrvantaDefaultEndpoint);
  const std::string key = trimmed(input.api_key);
  const bool has_key = !key.empty();
  // The key is stored only after a kind's provider was rewritten: refuse a bad one before anything changes.
  if (has_key) {
    if (auto ok = check_provider_key_text(key); !ok) return ok;
  }

  // Taken once before the loop. Rows created in the loop are missing from it, which does no harm
  // because each kind occurs once in the table.
  auto snapshot = list_provider_rows(state.db);
  if (!snapshot) return fail(snapshot.error());

  for (const RelayKind& rk : kRelayKinds) {
    const std::string model = trimmed(input.*rk.model);
    const ApiProvider* found = nullptr;
    for (const ApiProvider& p : *snapshot) {
      if (p.kind == rk.kind && is_orvanta_endpoint(p.endpoint)) {
        found = &p;
        // The first matching row of the kind is used; further matches are not rewritten.
        break;
      }
    }
    std::int64_t id = 0;
    if (found) {
      ApiProviderInput in;
      in.name = rk.name;
      in.endpoint = endpoint;
      // A blank model keeps the stored one, so a save that names only a chat model leaves the
      // image, video and speech models as they were. A new provider has none to keep and gets the
      // blank.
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
      // Without a key in the input this step is skipped, so a save can change the endpoint or
      // models alone.
      if (auto ok = set_provider_key(state, id, key); !ok) return fail(ok.error());
    }
    // Comes last, so a provider is made active only after its row and any supplied key were
    // stored.
    if (auto ok = set_active_provider_row(state.db, id); !ok) return fail(ok.error());
  }
  return {};
}

}  // namespace tz
