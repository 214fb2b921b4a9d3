/*
 * Picks a speech voice for a character by showing the chat model the voice catalogue and matching
 * its free-text answer to a catalogue entry. A draft and a stored character share the prompt
 * builder and the casting step. Only the stored character takes account of voices the work's other
 * characters hold: they are named in the prompt, and a pick among them is then swapped where
 * possible. Both paths must rule out an empty catalogue before casting, and the chosen id is
 * returned, not stored.
 */
#include "services/ai/voice_casting.hpp"

#include <nlohmann/json.hpp>

#include "database/character_store.hpp"
#include "services/ai/prompt_helpers.hpp"
#include "services/app_state.hpp"
#include "services/providers/chat_setup.hpp"
#include "shared/ascii.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

#include "services/ai/voice_casting_texts.inc"

// Ids are compared without regard to ASCII case, so "Amy" counts as taken when "amy" is listed.
bool is_taken(std::string_view id, const std::vector<std::string>& taken) {
  for (const auto& t : taken)
    if (ascii::iequals(t, id)) return true;
  return false;
}

}  // namespace

// The catalogue and the taken voices go into the system message, the character's description into
// the user message.
std::vector<ChatMessage> voice_recommendation_prompt(std::string_view name, std::string_view role,
                                                     std::string_view one_liner, std::string_view appearance,
                                                     std::string_view personality,
                                                     const std::vector<std::string>& traits,
                                                     const std::vector<VoiceOption>& catalogue,
                                                     const std::vector<std::string>& taken) {
  std::string lines;
  for (const auto& v : catalogue) {
    if (!lines.empty()) lines += "；";
    // Any gender other than exactly "male" is presented as female.
    const std::string_view gender = v.gender == "male" ? "男" : "女";
    // A null profile means there is no description for this voice, and the shorter line without
    // one is used.
    if (const char* profile = voice_profile(v.id))
      lines += fill_marks(kProfileLine, {v.id, v.label, profile, gender});
    else
      lines += fill_marks(kPlainLine, {v.id, v.label, gender});
  }
  std::string note;
  if (!taken.empty()) {
    std::string joined;
    for (const auto& t : taken) {
      if (!joined.empty()) joined += "、";
      joined += t;
    }
    // The note brings its own leading line break, so when nothing is taken the empty note adds no
    // stray line to the system text.
    note = "\n" + fill_marks(kTakenNote, {joined});
  }
  // The name line is written whatever the name holds, which lets the later lines each start with a
  // line break.
  std::string user = fill_marks(kNameLine, {utf8::trim(name)});
  // Writes a line only when the trimmed value is not empty, so the model sees no labels without
  // content.
  auto line = [&](std::string_view tmpl, std::string_view value) {
    const std::string_view t = utf8::trim(value);
    if (!t.empty()) user += "\n" + fill_marks(tmpl, {t});
  };
  line(kRoleLine, role);
  line(kOneLinerLine, one_liner);
  line(kAppearanceLine, appearance);
  line(kPersonalityLine, personality);
  if (!traits.empty()) {
    std::string joined;
    for (const auto& t : traits) {
      if (!joined.empty()) joined += "、";
      joined += t;
    }
    user += "\n" + fill_marks(kTraitsLine, {joined});
  }
  return {system_message(fill_marks(kVoiceSystem, {lines, note})), user_message(std::move(user))};
}

const VoiceOption& match_catalog_voice(std::string_view answer, const std::vector<VoiceOption>& catalogue) {
  const std::string lowered = ascii::lower(answer);
  for (const auto& v : catalogue)
    if (lowered.find(ascii::lower(v.id)) != std::string::npos) return v;
  return catalogue.front();
}

// Swaps a taken pick for the first free voice of the same gender. With a (male), b (female), c
// (male) in the catalogue and only a taken, a pick of a passes over itself as taken and b for its
// gender, and gives c.
std::string steer_from_taken(const std::string& pick, const std::vector<VoiceOption>& catalogue,
                             const std::vector<std::string>& taken) {
  if (!is_taken(pick, taken)) return pick;
  const VoiceOption* picked = nullptr;
  for (const auto& v : catalogue)
    if (ascii::iequals(v.id, pick)) {
      picked = &v;
      break;
    }
  // Without a catalogue entry there is no gender to match, so the pick stays.
  if (!picked) return pick;
  for (const auto& v : catalogue)
    if (v.gender == picked->gender && !is_taken(v.id, taken)) return v.id;
  // Every voice of that gender is taken: sharing one is preferred to changing the gender or
  // failing.
  return pick;
}

std::expected<VoiceDraftRequest, std::string> read_voice_draft_request(const nlohmann::ordered_json& v) {
  json::ObjectReader r(v, "VoiceDraftRequest",
                       {"provider_id", "name", "role", "one_liner", "appearance", "personality", "traits"});
  VoiceDraftRequest q;
  q.provider_id = r.opt<std::int64_t>("provider_id");
  // Required as a key, yet it may still be blank; recommend_voice_for_draft refuses that case.
  q.name = r.req<std::string>("name");
  q.role = r.def<std::string>("role");
  q.one_liner = r.def<std::string>("one_liner");
  q.appearance = r.def<std::string>("appearance");
  q.personality = r.def<std::string>("personality");
  q.traits = r.def<std::vector<std::string>>("traits");
  return r.finish(std::move(q));
}

namespace {

Result<std::string> cast_voice(const ChatProviderConfig& config, const std::vector<ChatMessage>& messages,
                               const std::vector<VoiceOption>& catalogue) {
  ChatParams params;
  params.temperature = kVoiceTemperature;
  params.max_tokens = kVoiceMaxTokens;
  auto answer = chat_completion(config, messages, params);
  if (!answer) return fail(answer.error());
  // Whatever the model answers becomes a catalogue id, so the only error from here is a failed
  // request. The id is copied out of the catalogue into the result.
  return match_catalog_voice(*answer, catalogue).id;
}

}  // namespace

Result<std::optional<std::string>> recommend_voice_for_draft(AppState& state,
                                                             const VoiceDraftRequest& request) {
  if (utf8::trim(request.name).empty()) return fail(AppError::invalid_input("角色名不能为空"));
  auto catalogue = tts_voice_catalog(state.db);
  if (!catalogue) return fail(catalogue.error());
  // No voices to choose from is a success with an empty optional here, whereas
  // recommend_voice_for_character reports it as invalid input. Returning now also keeps
  // match_catalog_voice from seeing an empty list.
  if (catalogue->empty()) return std::optional<std::string>();
  auto config = resolve_request_chat(state, request.provider_id);
  if (!config) return fail(config.error());
  // A draft is not stored yet, so it holds no voice and no other character's voice is steered around.
  auto voice = cast_voice(
      *config,
      voice_recommendation_prompt(request.name, request.role, request.one_liner, request.appearance,
                                  request.personality, request.traits, *catalogue, {}),
      *catalogue);
  if (!voice) return fail(voice.error());
  return std::optional<std::string>(std::move(*voice));
}

Result<std::string> recommend_voice_for_character(AppState& state, std::int64_t character_id) {
  auto character = load_character(state.db, character_id);
  if (!character) return fail(character.error());
  if (!*character) return fail(character_not_found(character_id));
  // Refers into the loaded result, which therefore has to stay alive and unmoved until the prompt
  // is built.
  const Character& c = **character;
  auto catalogue = tts_voice_catalog(state.db);
  if (!catalogue) return fail(catalogue.error());
  if (catalogue->empty()) return fail(AppError::invalid_input(std::string(kNoCatalogue)));
  // The voices the other characters of the work hold; a failed listing holds none.
  std::vector<std::string> taken;
  if (auto others = load_characters(state.db, c.project_id)) {
    for (const auto& o : *others) {
      // The character's own present voice is not counted, so it may be recommended again.
      if (o.id == c.id) continue;
      const std::string_view v = utf8::trim(o.voice_id);
      // The marker is skipped because it is not a held voice, and the last test keeps two
      // characters sharing a voice from listing it twice in the prompt.
      if (v.empty() || v == kAiVoiceMarker || is_taken(v, taken)) continue;
      taken.emplace_back(v);
    }
  }
  auto config = resolve_request_chat(state, std::nullopt);
  if (!config) return fail(config.error());
  auto voice = cast_voice(*config,
                          voice_recommendation_prompt(c.name, c.role, c.one_liner, c.appearance,
                                                      c.personality, c.traits, *catalogue, taken),
                          *catalogue);
  if (!voice) return fail(voice.error());
  // The prompt's note does not bind the model, so a taken pick is still steered away here.
  return steer_from_taken(*voice, *catalogue, taken);
}

}  // namespace tz
