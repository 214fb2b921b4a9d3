/*
 * Speaks the narration and dialogue of storyboard shots and stores the sound as files under the
 * data folder, with a task row and progress events for each attempt. A chapter run first plans
 * which shots have text and whether their characters have voices, then lets the AI fill in marked
 * voices, then goes through the shots one by one. The single-shot path reads shot and characters
 * from the database each time, which is how voices cast just before reach it. The preview uses the
 * same provider call but leaves no row, event or file.
 */
#include "services/tts/dubbing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "database/config_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/atomic_file.hpp"
#include "services/ai/voice_casting.hpp"
#include "services/app_state.hpp"
#include "services/media/chapter_batch.hpp"
#include "services/media/media_progress.hpp"
#include "services/providers/provider.hpp"
#include "services/providers/tts_provider.hpp"
#include "services/providers/voice_catalog.hpp"
#include "shared/base64.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::tts";
constexpr const char* kAudiosDir = "storyboard_audios";
constexpr const char* kTtsKind = "tts";
constexpr const char* kPreviewText = "你好，这是音色试听效果。";

// A blank override counts as none. The override is trimmed, so " m1 " gives "m1"; the provider's
// own model is returned as stored.
std::string model_of(const ResolvedProvider& provider, const std::optional<std::string>& override_model) {
  if (override_model && !utf8::is_blank(*override_model)) return std::string(utf8::trim(*override_model));
  return provider.provider.model;
}

// A narrator setting: absent, unreadable and blank values all count as empty.
std::string narrator_setting(db::Database& db, const char* key) {
  auto value = load_config_value(db, key);
  if (!value || !*value || utf8::is_blank(**value)) return {};
  return **value;
}

using CharacterPick = std::optional<std::string> (*)(const std::vector<Character>&, std::string_view);

// The speaker's pick, else the first listed character's, else the narrator setting. Characters that cannot be
// read leave the narrator.
std::string pick_for_shot(db::Database& db, const StoryboardShot& shot, CharacterPick pick,
                          const char* narrator_key) {
  if (auto characters = load_characters(db, shot.project_id)) {
    // A pick may come back empty although the speaker exists, for instance when the voice is still
    // the AI marker. The search then moves on to the listed characters, so the shot can be spoken
    // with another character's voice.
    if (auto speaker = utf8::trim(shot.speaker); !speaker.empty()) {
      if (auto v = pick(*characters, speaker)) return std::move(*v);
    }
    for (const std::string& name : shot.characters) {
      if (auto v = pick(*characters, name)) return std::move(*v);
    }
  }
  return narrator_setting(db, narrator_key);
}

// Among characters of the same name the first in the list wins. The pointer leads into
// `characters` and is valid only as long as that vector is alive and unchanged.
const Character* first_named(const std::vector<Character>& characters, std::string_view name) {
  const std::string_view wanted = utf8::trim(name);
  for (const Character& c : characters) {
    if (utf8::trim(c.name) == wanted) return &c;
  }
  return nullptr;
}

// Whether any character of that trimmed name holds a voice (the AI marker counts).
bool has_voice(const std::vector<Character>& characters, std::string_view name) {
  // `name` must arrive trimmed, as only the stored name is trimmed here.
  for (const Character& c : characters) {
    if (utf8::trim(c.name) == name && !utf8::is_blank(c.voice_id)) return true;
  }
  return false;
}

// The failure of a voice-over: the row and the interface learn why.
void record_failure(AppState& state, AppHandle& handle, std::int64_t task_id, std::int64_t shot_id,
                    const std::string& text) {
  (void)mark_media_task_failed(state.db, task_id, text);
  // Sent even when the row could not be updated, so the interface still hears of the failure.
  emit_media_progress(handle, task_id, shot_id, kTtsKind, "failed", "", text);
}

// Refuses the chapter when a character speaking in a dialogue shot has no voice, naming each one once.
Status check_voices(db::Database& db, const std::vector<StoryboardShot>& shots) {
  // `shots` must not be empty. plan_chapter_dubbing keeps to this by returning earlier when no
  // shot has text.
  auto loaded = load_characters(db, shots.front().project_id);
  // Characters that cannot be read count as an empty list, so each one named in a dialogue shot is
  // reported as missing.
  const std::vector<Character> characters = loaded ? std::move(*loaded) : std::vector<Character>{};
  std::vector<std::string> missing;
  for (const StoryboardShot& s : shots) {
    if (utf8::is_blank(s.dialogue)) continue;
    for (const std::string& name : s.characters) {
      const std::string_view trimmed = utf8::trim(name);
      if (trimmed.empty() || has_voice(characters, trimmed)) continue;
      if (std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
    }
  }
  if (missing.empty()) return {};
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) names += "、";
    names += missing[i];
  }
  return fail(AppError::voice_not_configured(fmt::format(
      "以下出场角色未在设定集配置音色：{}。前往设定集为角色配置音色可让同一角色声音一致。", names)));
}

// Lets the AI cast the speaking characters marked for it, leads first; each pick is stored before the next
// character is asked, so later picks see it as taken. A failed pick leaves the marker.
void cast_ai_voices(AppState& state, const std::vector<StoryboardShot>& shots) {
  // These views point into the strings of `shots`, which must stay unchanged until the candidates
  // are chosen.
  std::vector<std::string_view> names;
  for (const StoryboardShot& s : shots) {
    if (utf8::is_blank(s.dialogue)) continue;
    for (const std::string& name : s.characters) names.push_back(utf8::trim(name));
  }
  auto loaded = load_characters(state.db, shots.front().project_id);
  if (!loaded) return;
  struct Candidate {
    std::int64_t id;
    int rank;
  };
  std::vector<Candidate> candidates;
  for (const Character& c : *loaded) {
    if (utf8::trim(c.voice_id) != kAiVoiceMarker) continue;
    if (std::find(names.begin(), names.end(), utf8::trim(c.name)) == names.end()) continue;
    candidates.push_back({c.id, role_rank(c.role)});
  }
  // Stable, so characters of equal rank keep their loaded order: ranks 2, 0, 1, 0 are asked as
  // second, fourth, third, first.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  for (const Candidate& c : candidates) {
    auto voice = recommend_voice_for_character(state, c.id);
    if (!voice) {
      log_warn(kLogTarget,
               fmt::format("AI 决定音色失败（角色 {}，退化默认）: {}", c.id, voice.error().display()));
      continue;
    }
    // A blank answer stores nothing, and the character keeps the marker.
    if (auto picked = utf8::trim(*voice); !picked.empty())
      (void)store_character_voice_id(state.db, c.id, std::string(picked));
  }
}

}  // namespace

// The line break is added only between two non-empty parts: " a " and "b" give "a\nb", a blank
// narration and "b" give "b". Two blank parts give an empty string, by which callers recognise a
// shot with nothing to say.
std::string join_speech_text(std::string_view narration, std::string_view dialogue) {
  const std::string_view n = utf8::trim(narration);
  const std::string_view d = utf8::trim(dialogue);
  std::string out(n);
  if (!n.empty() && !d.empty()) out += '\n';
  out += d;
  return out;
}

// An unknown name, a blank voice and the AI marker all give nullopt, which tells pick_for_shot to
// try its next source. The marker is thus not taken for a real voice id.
std::optional<std::string> speaker_voice_id(const std::vector<Character>& characters, std::string_view name) {
  const Character* c = first_named(characters, name);
  if (!c) return std::nullopt;
  const std::string_view v = utf8::trim(c->voice_id);
  if (v.empty() || v == kAiVoiceMarker) return std::nullopt;
  return c->voice_id;
}

std::optional<std::string> speaker_voice_style(const std::vector<Character>& characters,
                                               std::string_view name) {
  const Character* c = first_named(characters, name);
  if (!c || utf8::is_blank(c->voice_style)) return std::nullopt;
  return c->voice_style;
}

// Lower ranks choose their voice first. The match is on a part of the text and "主" is tested
// first: "女主角" gives 0, "反派" gives 1, "配角" gives 2, and "主要反派" gives 0.
int role_rank(std::string_view role) {
  const std::string_view r = utf8::trim(role);
  if (r.find("主") != std::string_view::npos) return 0;
  if (r.find("反") != std::string_view::npos || r.find("敌") != std::string_view::npos) return 1;
  return 2;
}

Result<MediaTask> synthesize_shot_audio(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                        const ShotAudioRequest& request) {
  const std::int64_t shot_id = request.shot_id;
  auto loaded = load_shot(state.db, shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(shot_id));
  const StoryboardShot& shot = **loaded;
  const std::string text = join_speech_text(shot.narration, shot.dialogue);
  // Text and provider are both settled before the row is inserted, so a refusal here or just below
  // leaves no task behind.
  if (utf8::is_blank(text)) return fail(AppError::invalid_input("该分镜没有对白/旁白，无需配音"));

  auto provider = resolve_provider_for_kind(state, kTtsKind);
  if (!provider) return fail(provider.error());
  const std::string voice = pick_for_shot(state.db, shot, speaker_voice_id, "tts_narrator_voice");
  // Voice and style are searched separately: a speaker with a voice but no style can be given the
  // style of a listed character or of the narrator.
  const std::string style = pick_for_shot(state.db, shot, speaker_voice_style, "tts_narrator_style");

  auto task = insert_media_task(state.db, shot_id, kTtsKind, provider->provider.id);
  if (!task) return fail(task.error());
  const std::int64_t task_id = *task;
  emit_media_progress(handle, task_id, shot_id, kTtsKind, "submit", "", "");

  const std::string model = model_of(*provider, request.model_override);
  // The same format goes into the request and into the file name, so the extension matches what
  // was asked for.
  const std::string format = audio_format_for_model(model);
  const SpeechRequest speech{text, voice, format, shot.emotion, style};
  auto audio = synthesize_speech(provider->api_key, provider->provider.endpoint, model,
                                 provider->provider.extra, speech);
  if (!audio) {
    record_failure(state, handle, task_id, shot_id, audio.error().display());
    return fail(std::move(audio.error()));
  }

  // Kept relative to the data folder, both in the row and in the event. Project 3, chapter 12,
  // shot 45, stamp "1700_0" and format "wav" give "storyboard_audios/3/12/shot_45_1700_0.wav".
  const std::string rel = fmt::format("{}/{}/{}/shot_{}_{}.{}", kAudiosDir, shot.project_id, shot.chapter_id,
                                      shot_id, request.stamp, format);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // If the folder cannot be made the write is skipped, and both failures leave through the same
  // branch below.
  Status written = ec ? Status(fail(AppError::from_errno(ec.value()))) : atomic_file::write(target, *audio);
  if (!written) {
    // Nothing resumes speech rows: a row left pending would stay pending for good.
    record_failure(state, handle, task_id, shot_id, written.error().display());
    return fail(std::move(written.error()));
  }
  // Marked only after the file is written, so a row does not become done before its sound exists.
  if (auto done = mark_media_task_done(state.db, task_id, rel); !done) return fail(done.error());
  emit_media_progress(handle, task_id, shot_id, kTtsKind, "done", rel, "");

  // Read back so that the caller gets the row as stored, with its final state and path.
  auto row = load_media_task(state.db, task_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(media_task_not_found(task_id));
  return std::move(**row);
}

Result<std::vector<std::int64_t>> plan_chapter_dubbing(AppState& state, const ChapterAudioRequest& request) {
  auto shots = load_chapter_shots(state.db, request.chapter_id);
  if (!shots) return fail(shots.error());
  std::vector<std::int64_t> speakable;
  for (const StoryboardShot& s : *shots) {
    if (!utf8::is_blank(join_speech_text(s.narration, s.dialogue))) speakable.push_back(s.id);
  }
  if (speakable.empty()) return fail(AppError::invalid_input("本章没有可配音的分镜（需先有对白/旁白）"));
  // The check covers all shots of the chapter, not only the speakable ones, but passes over those
  // without dialogue. With allow_unconfigured set, characters without a voice fall through to the
  // later choices of pick_for_shot.
  if (!request.allow_unconfigured) {
    if (auto ok = check_voices(state.db, *shots); !ok) return fail(ok.error());
  }
  return speakable;
}

void run_chapter_dubbing(AppState& state, AppHandle& handle, const fs::path& data_dir,
                         const ChapterAudioRequest& request, const std::vector<std::int64_t>& speakable,
                         const CancelFlag& cancel) {
  // Casting must come before the loop, since each shot loads the characters anew and picks up the
  // voices stored here. If the shots cannot be read, casting is skipped and the loop still runs.
  if (auto shots = load_chapter_shots(state.db, request.chapter_id)) cast_ai_voices(state, *shots);
  // Each shot is read again when its turn comes: the chapter's texts need not stay in memory meanwhile.
  for (std::size_t i = 0; i < speakable.size(); ++i) {
    // Looked at between shots only: a shot already being spoken is finished first. A null flag
    // means the run cannot be cancelled.
    if (cancel && cancel->load()) break;
    // The position is added to the stamp: base "1700" with two shots gives "1700_0" and "1700_1".
    const ShotAudioRequest shot{speakable[i], request.model_override,
                                fmt::format("{}_{}", request.base_stamp, i)};
    auto done = synthesize_shot_audio(state, handle, data_dir, shot);
    if (!done)
      log_warn(kLogTarget,
               fmt::format("分镜 {} 配音失败（继续后续）: {}", shot.shot_id, done.error().display()));
  }
}

Status dub_chapter(AppState& state, AppHandle& handle, const fs::path& data_dir,
                   const ChapterAudioRequest& request) {
  // Begun before planning, so a batch that is refused returns without reading any shot. `running`
  // stays alive until the function returns, and its flag is what the loop polls.
  auto running = begin_chapter_batch(state, BatchKind::Voices, request.chapter_id);
  if (!running) return fail(running.error());
  auto speakable = plan_chapter_dubbing(state, request);
  if (!speakable) return fail(speakable.error());
  run_chapter_dubbing(state, handle, data_dir, request, *speakable, running->flag);
  // Success means the run came to its end or was cancelled; shots that failed are only logged and
  // recorded in their own rows.
  return {};
}

Result<std::string> preview_tts_voice(AppState& state, const std::string& voice, const std::string& style,
                                      const std::optional<std::string>& model_override) {
  // A blank endpoint is not checked here: the request then fails with its transport text.
  auto provider = resolve_provider_for_kind(state, kTtsKind, false);
  if (!provider) return fail(provider.error());
  const std::string model = model_of(*provider, model_override);
  const std::string format = audio_format_for_model(model);
  // Voice and style are used exactly as passed, without the fallback to characters or narrator,
  // and the emotion is left empty.
  const SpeechRequest speech{kPreviewText, voice, format, "", style};
  auto audio = synthesize_speech(provider->api_key, provider->provider.endpoint, model,
                                 provider->provider.extra, speech);
  if (!audio) return fail(std::move(audio.error()));
  // The sound travels inside the returned text as a data URL. Every format other than "wav" is
  // labelled audio/mpeg.
  return fmt::format("data:{};base64,{}", format == "wav" ? "audio/wav" : "audio/mpeg",
                     base64::encode(*audio));
}

}  // namespace tz
