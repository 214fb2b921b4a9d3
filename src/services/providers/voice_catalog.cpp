/*
 * Lower-cases the model name of the current speech provider and picks a voice table by the words
 * found in it. The chosen table is copied into options without the voice profiles. The id checks
 * and the profile lookup scan the same tables directly and need no database.
 */
#include "services/providers/voice_catalog.hpp"

#include <nlohmann/json.hpp>
#include <span>

#include "database/provider_store.hpp"
#include "shared/ascii.hpp"

namespace tz {

namespace {

struct VoiceEntry {
  const char* id;
  const char* label;
  const char* gender;
  const char* profile;  // the voice quality, told to the model only
};

#include "services/providers/voice_catalog_texts.inc"

template <std::size_t N>
std::vector<VoiceOption> options_of(const VoiceEntry (&entries)[N]) {
  std::vector<VoiceOption> out;
  out.reserve(N);
  for (const auto& e : entries) out.push_back({e.id, e.label, e.gender});
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const VoiceOption& v) {
  j = {{"id", v.id}, {"label", v.label}, {"gender", v.gender}};
}

Result<std::vector<VoiceOption>> tts_voice_catalog(db::Database& db) {
  auto id = resolve_provider_id_for_kind(db, "tts");
  if (!id) return fail(id.error());
  std::string model;
  // With no provider id, or an id whose row is absent, the model stays empty and the last test
  // below picks the CosyVoice table.
  if (*id) {
    auto row = load_provider_row(db, **id);
    if (!row) return fail(row.error());
    if (*row) model = ascii::lower((*row)->model);
  }
  if (model.find("volcano") != std::string::npos || model.find("volc") != std::string::npos)
    return options_of(kVolcanoVoices);
  // The tests run in order: a model holding both "glm" and "fish" gets the GLM voices.
  if (model.find("glm") != std::string::npos) return options_of(kGlmVoices);
  if (model.empty() || model.find("cosyvoice") != std::string::npos ||
      model.find("fish") != std::string::npos)
    return options_of(kCosyvoiceVoices);
  return std::vector<VoiceOption>{};
}

bool is_glm_voice_id(std::string_view id) {
  for (const auto& e : kGlmVoices)
    if (id == e.id) return true;
  return false;
}

bool is_cosyvoice_voice_id(std::string_view id) {
  for (const auto& e : kCosyvoiceVoices)
    if (ascii::iequals(id, e.id)) return true;
  return false;
}

const char* voice_profile(std::string_view id) {
  // An id found in two tables gets the profile of the first. Case counts here, unlike in
  // is_cosyvoice_voice_id, so an id accepted there can still give nullptr.
  const std::span<const VoiceEntry> tables[] = {kGlmVoices, kVolcanoVoices, kCosyvoiceVoices};
  for (const auto& table : tables)
    for (const auto& e : table)
      if (id == e.id) return e.profile;
  return nullptr;
}

}  // namespace tz
