// One AI-drafted storyboard shot: what the storyboard draft answers, what the interface edits and what the
// save from a draft takes.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace tz {

struct ShotDraft {
  std::string scene;
  std::string shot_type;
  std::string visual_kind;
  std::vector<std::string> characters;
  std::string action;
  std::string dialogue;
  std::string narration;
  std::string emotion;
  std::string camera;
  std::string angle;
  std::string composition;
  std::string lens;
  std::string lighting;
  std::string speaker;
  std::string image_prompt;
  std::string negative_prompt;
};

// The sixteen keys in field order.
void to_json(nlohmann::ordered_json& j, const ShotDraft& d);

// Every key may be absent (empty text, empty list); other keys are ignored; a known key given twice, or null
// or a value of the wrong type in a known key, makes the draft unreadable. The array form holds the values
// in field order.
std::expected<ShotDraft, std::string> read_shot_draft(const nlohmann::ordered_json& v);
// A JSON array of drafts.
std::expected<std::vector<ShotDraft>, std::string> read_shot_drafts(const nlohmann::ordered_json& v);

}  // namespace tz
