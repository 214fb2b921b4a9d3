// Film language of a storyboard shot as prompt phrases: the short words of its vocabularies (angle,
// composition, lens, lighting, camera move, shot size) mapped to the descriptive phrases image and video
// models follow better.
#pragma once

#include <string>

namespace tz {

struct StoryboardShot;

// The phrases of angle, composition, lens and lighting, in this order, joined with "，"; fields outside their
// table give none. Empty when no field has a phrase.
std::string shot_camera_phrases(const StoryboardShot& shot);

// The image-to-video prompt of a shot: shot size, camera phrases, camera move (or the move by shot size),
// picture, scene, the speech sentence and the consistency sentence, joined with "。". Never empty.
std::string build_video_prompt(const StoryboardShot& shot);

}  // namespace tz
