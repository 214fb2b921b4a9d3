// Voice-overs of storyboard shots: one shot's narration and dialogue become one audio file under
// storyboard_audios, recorded as a "tts" media task with its progress events, so that the film and the editor
// export find the newest finished voice-over of each shot. A chapter is dubbed shot after shot, after its
// speaking characters were checked for voices and the AI has cast those left to it. Also the voice preview.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/character_store.hpp"
#include "database/media_task_store.hpp"
#include "shared/app_handle.hpp"
#include "shared/cancel.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

struct ShotAudioRequest {
  std::int64_t shot_id = 0;
  std::optional<std::string> model_override;  // used when not blank
  std::string stamp;                          // file name stamp
};

struct ChapterAudioRequest {
  std::int64_t chapter_id = 0;
  // false: a dialogue shot listing a character without a voice refuses the whole chapter first.
  bool allow_unconfigured = false;
  std::optional<std::string> model_override;
  std::string base_stamp;  // each shot's file takes "{base}_{position among the speakable shots}"
};

// Speaks one shot with the voice of its speaker (else of its first listed character with a voice, else the
// narrator's) and answers its finished task row.
Result<MediaTask> synthesize_shot_audio(AppState& state, AppHandle& handle,
                                        const std::filesystem::path& data_dir,
                                        const ShotAudioRequest& request);

// The chapter's speakable shots, in order. Fails when the shots cannot be read, none is speakable, or (not
// allowed) a speaking character has no voice.
Result<std::vector<std::int64_t>> plan_chapter_dubbing(AppState& state, const ChapterAudioRequest& request);
// Gives voiceless characters an AI-chosen voice, then dubs the planned shots one after another; a failed
// shot is logged and skipped; a set `cancel` stops the run before its next shot.
void run_chapter_dubbing(AppState& state, AppHandle& handle, const std::filesystem::path& data_dir,
                         const ChapterAudioRequest& request, const std::vector<std::int64_t>& speakable,
                         const CancelFlag& cancel);
// Both of the above as the chapter's one voice-over batch (refused while another runs; stopped before its
// next shot by "aud-batch:{chapter}"): dubs every speakable shot of the chapter one after another; a failed
// shot is logged and skipped. Fails only when a batch runs, the shots cannot be read, none is speakable, or
// (not allowed) a speaking character has no voice.
Status dub_chapter(AppState& state, AppHandle& handle, const std::filesystem::path& data_dir,
                   const ChapterAudioRequest& request);

// The sample sentence spoken with `voice` and `style`, as a data URL (audio/wav or audio/mpeg).
Result<std::string> preview_tts_voice(AppState& state, const std::string& voice, const std::string& style,
                                      const std::optional<std::string>& model_override);

// ---- the voice rules, exposed for tests ----

// Narration and dialogue, each trimmed, the non-empty ones joined by a line break (narration first).
std::string join_speech_text(std::string_view narration, std::string_view dialogue);
// The first character of that trimmed name decides: its voice (as stored) when set and not the AI marker.
std::optional<std::string> speaker_voice_id(const std::vector<Character>& characters, std::string_view name);
// The same search: the first match's voice style (as stored) when not blank.
std::optional<std::string> speaker_voice_style(const std::vector<Character>& characters,
                                               std::string_view name);
// 0 for a lead (role holds 主), 1 for an antagonist (反 or 敌), 2 for the rest.
int role_rank(std::string_view role);

}  // namespace tz
