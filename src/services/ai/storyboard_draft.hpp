// A chapter split into drafted storyboard shots by the chat model. The answer is streamed so the interface
// can count the shots while the model writes them; it is then read as a JSON array of drafts, repaired once
// when it is not readable, and returned. Nothing is stored: the writer saves the drafts they keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/content_profile.hpp"
#include "services/ai/shot_draft.hpp"
#include "services/providers/stream.hpp"
#include "shared/error.hpp"

namespace tz {

class AppHandle;
struct AppState;

inline constexpr const char* kEventStoryboardProgress = "ai://storyboard-progress";
inline constexpr float kStoryboardTemperature = 0.6f;
inline constexpr float kStoryboardRepairTemperature = 0.2f;
inline constexpr const char* kStoryboardRepairRequest =
    "你上面的输出不是合法的 JSON 数组，无法被程序解析。请严格只重新输出合法的 JSON 数组，不要任何解释、前后缀"
    "文字或 Markdown 代码围栏。";
// Put into every draft that leaves its negative prompt blank, so no picture is drawn without one.
inline constexpr const char* kDefaultNegativePrompt =
    "多余手指, 畸形手部, 肢体扭曲, 多肢, 比例失调, 面部崩坏, 文字, 水印, 签名, 低分辨率, 模糊, 噪点, "
    "杂乱背景";
inline constexpr const char* kNoChapterTextMessage = "本章还没有正文，无法拆分镜";

// Counts the key "image_prompt" written with its quotation marks in a text that arrives in pieces: matches
// do not overlap and are taken from the start, as a search over the whole text would find them, and a key
// split between pieces counts once. Each piece is looked at once, plus at most 13 bytes kept from before it,
// so the work is linear in the answer however finely it is split.
class ImagePromptCounter {
 public:
  static constexpr std::string_view kKey = "\"image_prompt\"";

  // Adds the next piece; answers the count over everything fed so far.
  std::size_t feed(std::string_view piece);
  std::size_t count() const { return count_; }

 private:
  std::string carry_;  // the end of the text after the last match, shorter than the key
  std::size_t count_ = 0;
};

// The count over one whole text.
std::size_t count_image_prompt_keys(std::string_view text);

// The payload of "ai://storyboard-progress": how many shots the answer holds so far, and whether drafting is
// over.
struct StoryboardProgressEvent {
  std::int64_t chapter_id = 0;
  std::uint64_t shots = 0;
  bool done = false;
};
// {chapterId, shots, done}
void to_json(nlohmann::ordered_json& j, const StoryboardProgressEvent& e);

// The progress of one drafting call: the window to tell (none for callers without one) and the last count
// sent.
struct StoryboardProgress {
  AppHandle* handle = nullptr;
  std::int64_t chapter_id = 0;
  ImagePromptCounter counter;
  std::size_t last_sent = 0;
};

// The stream's delta handler: without a handle nothing is counted or sent; otherwise an event
// {chapterId, shots, done: false} goes out each time the count changes. Always continues: drafting cannot be
// stopped.
StreamControl emit_storyboard_progress(StoryboardProgress& progress, std::string_view piece);

// The answer read as drafts: the array cut out of the text (fence and prose dropped), every draft read
// strictly. The error is the reader's detail text.
std::expected<std::vector<ShotDraft>, std::string> read_storyboard_answer(std::string_view answer);

// "ai:storyboard:{chapter}": set, it ends the chapter's running draft as Cancelled (nothing is drafted).
std::string storyboard_draft_cancel_key(std::int64_t chapter_id);

// Checked in this order before anything is streamed: the chapter, its text, the chat provider (its own
// model), the work. On success the drafts come back in the answer's order, blank negative prompts filled with
// the default, and a closing event {chapterId, shots: number of drafts, done: true} is sent; a failure sends
// no closing event.
Result<std::vector<ShotDraft>> generate_storyboard_stream(AppState& state, AppHandle* handle,
                                                          const StoryboardGenRequest& request);

}  // namespace tz
