/*
 * Builds the draft document from the inside out: segment builders extend one shared base, and
 * `jianying_content_json` puts the finished lists into tracks and materials. Materials and
 * segments are tied together only by the ids the caller passes in, and no builder checks that an
 * id exists. Tracks are the exception and draw their own ids from a per-thread source. With that
 * source replaced, the same arguments give the same document.
 */
#include "services/jianying/draft_objects.hpp"

#include <fmt/format.h>

#include <random>

#include "services/film/film_assembly.hpp"

namespace tz::jianying {

namespace {

// Each thread owns one of these, so drawing needs no lock. While an override is set the engine
// does not advance; once the override is cleared, it goes on from where it stopped.
struct ThreadDraws {
  std::mt19937 engine{std::random_device{}()};
  std::function<std::uint32_t()> override_draw;
  std::uint32_t draw() { return override_draw ? override_draw() : static_cast<std::uint32_t>(engine()); }
};

// Returns a reference to the thread's single instance, seeded on its first use, so an override set
// through it holds for later draws on that thread.
ThreadDraws& draws() {
  thread_local ThreadDraws d;
  return d;
}

// Explicitly an array: a default-constructed value would be null and be written as null instead of
// [].
DraftJson empty() {
  return DraftJson::array();
}

// The second number is a length, not an end. A start of 2000000 with a duration of 5000000
// therefore ends at 7000000.
DraftJson timerange(std::int64_t start, std::int64_t duration) {
  return DraftJson{{"duration", duration}, {"start", start}};
}

// What audio and video segments share.
DraftJson segment_base(const std::string& segment_id, const std::string& material_id,
                       std::int64_t target_start, std::int64_t duration, const std::string& speed_id) {
  DraftJson s = DraftJson::object();
  s["common_keyframes"] = empty();
  s["enable_adjust"] = true;
  s["enable_color_correct_adjust"] = false;
  s["enable_color_curves"] = true;
  s["enable_color_match_adjust"] = false;
  s["enable_color_wheels"] = true;
  s["enable_lut"] = true;
  s["enable_smart_color_adjust"] = false;
  // Has to be the id of an entry in the speed materials, since the segment refers to its speed
  // record by id only.
  s["extra_material_refs"] = DraftJson::array({speed_id});
  s["id"] = segment_id;
  s["is_tone_modify"] = false;
  s["keyframe_refs"] = empty();
  s["material_id"] = material_id;
  s["render_index"] = 0;
  s["reverse"] = false;
  // Source and target get the same length, in keeping with the speed of 1.0 below. The source
  // range starts at 0, so a caller can cut a clip short at its end but cannot skip its opening.
  s["source_timerange"] = timerange(0, duration);
  s["speed"] = 1.0;
  s["target_timerange"] = timerange(target_start, duration);
  s["track_attribute"] = 0;
  s["track_render_index"] = 0;
  s["visible"] = true;
  return s;
}

}  // namespace

// Takes one draw per byte, so a replaced source has to supply 16 values for each id. The upper 24
// bits are dropped: draws of 0x1FF and 0xFF give the same byte.
std::array<std::uint8_t, 16> random_id_bytes() {
  std::array<std::uint8_t, 16> out{};
  for (auto& b : out) b = static_cast<std::uint8_t>(draws().draw() & 0xFF);
  return out;
}

// The function is kept until the next call on this thread, so whatever it refers to has to live
// that long. Ids made on other threads are not affected.
void set_draw_source_for_thread(std::function<std::uint32_t()> draw) {
  draws().override_draw = std::move(draw);
}

std::string new_draft_id() {
  std::string out;
  // The zero padding keeps the length fixed: byte 0x0A becomes "0a", not "a".
  for (auto b : random_id_bytes()) out += fmt::format("{:02x}", b);
  return out;
}

// The bytes go in as drawn; no UUID version or variant bits are set.
std::string new_document_id() {
  const auto bytes = random_id_bytes();
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte gives two digits, so breaks before bytes 4, 6, 8 and 10 make groups of 8, 4, 4, 4
    // and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02X}", bytes[i]);
  }
  return out;
}

std::optional<std::string> collect_done_shot_media(db::Database& db, std::int64_t shot_id) {
  return film::latest_done_media_path(db, shot_id, "video");
}

// A constant speed without a curve. The 1.0 repeats the speed in `segment_base`, and the two have
// to change together.
DraftJson jianying_speed_json(const std::string& id) {
  return DraftJson{{"curve_speed", nullptr}, {"id", id}, {"mode", 0}, {"speed", 1.0}, {"type", "speed"}};
}

// One id fills three keys, and a segment finds this material by passing the same id as its
// `material_id`. The duration here is the material's own; each segment carries its own range.
DraftJson jianying_audio_material_json(const std::string& id, const std::string& path,
                                       const std::string& name, std::int64_t duration) {
  DraftJson m = DraftJson::object();
  m["app_id"] = 0;
  m["category_id"] = "";
  m["category_name"] = "local";
  m["check_flag"] = 3;
  m["copyright_limit_type"] = "none";
  m["duration"] = duration;
  m["effect_id"] = "";
  m["formula_id"] = "";
  m["id"] = id;
  m["local_material_id"] = id;
  m["music_id"] = id;
  m["name"] = name;
  m["path"] = path;
  m["source_platform"] = 0;
  m["type"] = "extract_music";
  m["wave_points"] = empty();
  return m;
}

DraftJson jianying_audio_segment_json(const std::string& segment_id, const std::string& material_id,
                                      std::int64_t target_start, double volume, std::int64_t duration,
                                      const std::string& speed_id) {
  DraftJson s = segment_base(segment_id, material_id, target_start, duration, speed_id);
  // Added after the shared keys, yet written before "common_keyframes", because the object sorts
  // its keys whatever the order of assignment.
  s["clip"] = nullptr;
  s["hdr_settings"] = nullptr;
  // A volume that is not finite is written as null (the JSON writer does so for such reals).
  s["last_nonzero_volume"] = volume;
  s["volume"] = volume;
  return s;
}

DraftJson jianying_video_segment_json(const std::string& segment_id, const std::string& material_id,
                                      std::int64_t target_start, std::int64_t duration,
                                      const std::string& speed_id) {
  DraftJson s = segment_base(segment_id, material_id, target_start, duration, speed_id);
  // Neutral placement: opaque, unscaled, unrotated and not moved. The volume below is likewise
  // fixed at 1.0, where an audio segment takes it from the caller.
  s["clip"] = DraftJson{{"alpha", 1.0},
                        {"flip", {{"horizontal", false}, {"vertical", false}}},
                        {"rotation", 0.0},
                        {"scale", {{"x", 1.0}, {"y", 1.0}}},
                        {"transform", {{"x", 0.0}, {"y", 0.0}}}};
  s["hdr_settings"] = DraftJson{{"intensity", 1.0}, {"mode", 1}, {"nits", 1000}};
  s["last_nonzero_volume"] = 1.0;
  s["uniform_scale"] = DraftJson{{"on", true}, {"value", 1.0}};
  s["volume"] = 1.0;
  return s;
}

// Draws a fresh id on each call, so the order in which tracks are built decides which draws each
// one gets.
DraftJson jianying_track_json(const std::string& type, const std::string& name, DraftJson segments) {
  return DraftJson{{"attribute", 0},       {"flag", 0},
                   {"id", new_draft_id()}, {"is_default_name", false},
                   {"name", name},         {"segments", std::move(segments)},
                   {"type", type}};
}

DraftJson jianying_platform_json() {
  return DraftJson{{"app_id", 3704}, {"app_source", "lv"}, {"app_version", "5.9.0"}, {"os", "windows"}};
}

// `duration` is stored as given and not compared with the segments, so the caller has to pass a
// length that covers them.
DraftJson jianying_content_json(const std::string& document_id, std::int64_t duration, DraftLists lists) {
  DraftJson config = DraftJson::object();
  config["adjust_max_index"] = 1;
  config["attachment_info"] = empty();
  config["combination_max_index"] = 1;
  config["export_range"] = nullptr;
  config["extract_audio_last_index"] = 1;
  config["lyrics_recognition_id"] = "";
  config["lyrics_sync"] = true;
  config["lyrics_taskinfo"] = empty();
  config["maintrack_adsorb"] = true;
  config["material_save_mode"] = 0;
  config["multi_language_current"] = "none";
  config["multi_language_list"] = empty();
  config["multi_language_main"] = "none";
  config["multi_language_mode"] = "none";
  config["original_sound_last_index"] = 1;
  config["record_audio_last_index"] = 1;
  config["sticker_max_index"] = 1;
  config["subtitle_keywords_config"] = nullptr;
  config["subtitle_recognition_id"] = "";
  config["subtitle_sync"] = true;
  config["subtitle_taskinfo"] = empty();
  config["system_font_list"] = empty();
  config["video_mute"] = false;
  config["zoom_info_params"] = nullptr;

  DraftJson materials = DraftJson::object();
  // Kinds this document leaves unused are still written, as empty arrays. The four kinds that can
  // hold entries are assigned after the loop.
  for (const char* key : {"ai_translates",
                          "audio_balances",
                          "audio_effects",
                          "audio_fades",
                          "audio_track_indexes",
                          "beats",
                          "canvases",
                          "chromas",
                          "color_curves",
                          "digital_humans",
                          "drafts",
                          "effects",
                          "flowers",
                          "green_screens",
                          "handwrites",
                          "hsl",
                          "images",
                          "log_color_wheels",
                          "loudnesses",
                          "manual_deformations",
                          "masks",
                          "material_animations",
                          "material_colors",
                          "multi_language_refs",
                          "placeholders",
                          "plugin_effects",
                          "primary_color_wheels",
                          "realtime_denoises",
                          "shapes",
                          "smart_crops",
                          "smart_relights",
                          "sound_channel_mappings",
                          "stickers",
                          "tail_leaders",
                          "text_templates",
                          "time_marks",
                          "transitions",
                          "video_effects",
                          "video_trackings",
                          "vocal_beautifys",
                          "vocal_separations"})
    materials[key] = empty();
  // The lists are moved, not copied, so each one may be used only once in this function.
  materials["audios"] = std::move(lists.audio_materials);
  materials["speeds"] = std::move(lists.speed_materials);
  materials["texts"] = std::move(lists.text_materials);
  materials["videos"] = std::move(lists.video_materials);

  DraftJson keyframes = DraftJson::object();
  for (const char* key :
       {"adjusts", "audios", "effects", "filters", "handwrites", "stickers", "texts", "videos"})
    keyframes[key] = empty();

  DraftJson tracks = DraftJson::array();
  // The picture track is written even without segments, while the others need at least one. A
  // draft with pictures and subtitles but no sound gets two tracks, "video" then "text".
  tracks.push_back(jianying_track_json("video", "画面轨", std::move(lists.picture_segments)));
  if (!lists.voice_segments.empty())
    tracks.push_back(jianying_track_json("audio", "配音轨", std::move(lists.voice_segments)));
  if (!lists.music_segments.empty())
    tracks.push_back(jianying_track_json("audio", "配乐轨", std::move(lists.music_segments)));
  if (!lists.subtitle_segments.empty())
    tracks.push_back(jianying_track_json("text", "字幕轨", std::move(lists.subtitle_segments)));

  DraftJson doc = DraftJson::object();
  // The canvas is a fixed portrait frame; the size of the clips plays no part in it.
  doc["canvas_config"] = DraftJson{{"height", 1920}, {"ratio", "original"}, {"width", 1080}};
  doc["color_space"] = 0;
  doc["config"] = std::move(config);
  doc["cover"] = nullptr;
  // This and `update_time` stay 0 instead of reading the clock, which keeps the output repeatable.
  doc["create_time"] = 0;
  doc["duration"] = duration;
  doc["extra_info"] = nullptr;
  doc["fps"] = 30;
  doc["free_render_index_mode_on"] = false;
  doc["group_container"] = nullptr;
  doc["id"] = document_id;
  doc["keyframe_graph_list"] = empty();
  doc["keyframes"] = std::move(keyframes);
  // Built by the same function as `platform` below, so the two records agree.
  doc["last_modified_platform"] = jianying_platform_json();
  doc["materials"] = std::move(materials);
  doc["mutable_config"] = nullptr;
  doc["name"] = "";
  doc["new_version"] = "110.0.0";
  doc["platform"] = jianying_platform_json();
  doc["relationships"] = empty();
  doc["render_index_track_mode_on"] = false;
  doc["retouch_cover"] = nullptr;
  doc["source"] = "default";
  doc["static_cover_image_path"] = "";
  doc["time_marks"] = nullptr;
  doc["tracks"] = std::move(tracks);
  doc["update_time"] = 0;
  doc["version"] = 360000;
  return doc;
}

}  // namespace tz::jianying
