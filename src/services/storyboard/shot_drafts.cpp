/*
 * Turns drafted shots into store inputs and hands them over in one call, so the store sees the
 * whole list at once. Each draft's kind and prompt go through the tag split first; the other
 * fields are copied as they are.
 */
#include "services/storyboard/shot_drafts.hpp"

#include <vector>
#include "database/storyboard_store.hpp"

#include "shared/utf8.hpp"

namespace tz {

namespace {

constexpr std::string_view kOpen = "【";
constexpr std::string_view kClose = "】";

}  // namespace

std::pair<std::string, std::string> split_visual_kind_tag(std::string_view visual_kind,
                                                          std::string_view image_prompt) {
  std::string_view kind = utf8::trim(visual_kind);
  std::string_view prompt = utf8::trim(image_prompt);
  // A given kind wins: the prompt then keeps its leading tag.
  if (kind.empty() && prompt.starts_with(kOpen)) {
    const std::size_t close = prompt.find(kClose, kOpen.size());
    if (close != std::string_view::npos) {
      // The brackets take 3 bytes each in UTF-8. For "【远景】 城市夜景" the closing one is found at byte
      // 9, so the tag is the 6 bytes from 3, "远景", and the prompt starts at byte 12, trimmed to
      // "城市夜景".
      std::string_view tag = utf8::trim(prompt.substr(kOpen.size(), close - kOpen.size()));
      if (!tag.empty())
        return {std::string(tag), std::string(utf8::trim(prompt.substr(close + kClose.size())))};
    }
  }
  // Also reached when the closing bracket is missing or the tag is blank; the prompt then keeps
  // its brackets.
  return {std::string(kind), std::string(prompt)};
}

Result<std::uint64_t> save_shots_from_draft(db::Database& db, std::int64_t project_id,
                                            std::int64_t chapter_id, std::span<const ShotDraft> drafts,
                                            bool replace) {
  std::vector<StoryboardShotInput> inputs;
  inputs.reserve(drafts.size());
  for (const ShotDraft& d : drafts) {
    auto [kind, prompt] = split_visual_kind_tag(d.visual_kind, d.image_prompt);
    StoryboardShotInput& in = inputs.emplace_back();
    in.project_id = project_id;
    in.chapter_id = chapter_id;
    in.visual_kind = std::move(kind);
    in.image_prompt = std::move(prompt);
    in.notes = std::string();
    in.scene = d.scene;
    in.shot_type = d.shot_type;
    in.characters = d.characters;
    in.action = d.action;
    in.dialogue = d.dialogue;
    in.narration = d.narration;
    in.emotion = d.emotion;
    in.camera = d.camera;
    in.angle = d.angle;
    in.composition = d.composition;
    in.lens = d.lens;
    in.lighting = d.lighting;
    in.speaker = d.speaker;
    in.negative_prompt = d.negative_prompt;
  }
  return append_chapter_shots(db, chapter_id, inputs, replace);
}

}  // namespace tz
