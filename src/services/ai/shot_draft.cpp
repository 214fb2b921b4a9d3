/*
 * Converts shot drafts to JSON and back. to_json and read_shot_draft use the same sixteen keys, so
 * a written draft has the keys the reader looks for, and read_shot_drafts applies the single
 * reader to a list.
 */
#include "services/ai/shot_draft.hpp"

#include <nlohmann/json.hpp>

#include "shared/json_reader.hpp"

namespace tz {

// nlohmann finds this function by argument type when a draft is assigned to ordered_json. Any
// earlier content of j is replaced, and the keys come out in the order of these assignments.
void to_json(nlohmann::ordered_json& j, const ShotDraft& d) {
  j = nlohmann::ordered_json::object();
  j["scene"] = d.scene;
  j["shot_type"] = d.shot_type;
  j["visual_kind"] = d.visual_kind;
  j["characters"] = d.characters;
  j["action"] = d.action;
  j["dialogue"] = d.dialogue;
  j["narration"] = d.narration;
  j["emotion"] = d.emotion;
  j["camera"] = d.camera;
  j["angle"] = d.angle;
  j["composition"] = d.composition;
  j["lens"] = d.lens;
  j["lighting"] = d.lighting;
  j["speaker"] = d.speaker;
  j["image_prompt"] = d.image_prompt;
  j["negative_prompt"] = d.negative_prompt;
}

// A new field has to be added in three places: to_json, the key list given to the reader and the
// assignments below.
std::expected<ShotDraft, std::string> read_shot_draft(const nlohmann::ordered_json& v) {
  json::ObjectReader r(
      v, "ShotDraft",
      {"scene", "shot_type", "visual_kind", "characters", "action", "dialogue", "narration", "emotion",
       "camera", "angle", "composition", "lens", "lighting", "speaker", "image_prompt", "negative_prompt"});
  ShotDraft d;
  d.scene = r.def<std::string>("scene");
  d.shot_type = r.def<std::string>("shot_type");
  d.visual_kind = r.def<std::string>("visual_kind");
  d.characters = r.def<std::vector<std::string>>("characters");
  d.action = r.def<std::string>("action");
  d.dialogue = r.def<std::string>("dialogue");
  d.narration = r.def<std::string>("narration");
  d.emotion = r.def<std::string>("emotion");
  d.camera = r.def<std::string>("camera");
  d.angle = r.def<std::string>("angle");
  d.composition = r.def<std::string>("composition");
  d.lens = r.def<std::string>("lens");
  d.lighting = r.def<std::string>("lighting");
  d.speaker = r.def<std::string>("speaker");
  d.image_prompt = r.def<std::string>("image_prompt");
  d.negative_prompt = r.def<std::string>("negative_prompt");
  // The single reads return plain values, so finish is the one place where a failure comes back; d
  // must not be used without it.
  return r.finish(std::move(d));
}

std::expected<std::vector<ShotDraft>, std::string> read_shot_drafts(const nlohmann::ordered_json& v) {
  return json::read_list<ShotDraft>(v, read_shot_draft);
}

}  // namespace tz
