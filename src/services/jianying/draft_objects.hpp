// The pieces of a Jianying editor draft document ("draft_content.json"): random ids, the speed and audio
// materials, audio and video segments, tracks, the platform record and the whole document. Every builder is a
// pure function of its arguments (plus fresh ids where said) and answers a JSON value whose objects write
// their keys in ascending byte order, as the editor's files have them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tz {
namespace db {
class Database;
}

namespace jianying {

using DraftJson = nlohmann::json;  // sorted keys

// 16 bytes, each the low 8 bits of one 32-bit draw of a thread-local generator seeded from the system.
std::array<std::uint8_t, 16> random_id_bytes();
// 32 lowercase hex digits.
std::string new_draft_id();
// 36 characters: uppercase hex digits in groups of 8, 4, 4, 4 and 12 joined by "-".
std::string new_document_id();
// Replaces the draws of the calling thread (tests make ids repeatable); an empty function restores the
// seeded generator.
void set_draw_source_for_thread(std::function<std::uint32_t()> draw);

// The relative path of the shot's newest done video task, when it has one that is not blank.
std::optional<std::string> collect_done_shot_media(db::Database& db, std::int64_t shot_id);

DraftJson jianying_speed_json(const std::string& id);
DraftJson jianying_audio_material_json(const std::string& id, const std::string& path,
                                       const std::string& name, std::int64_t duration);
DraftJson jianying_audio_segment_json(const std::string& segment_id, const std::string& material_id,
                                      std::int64_t target_start, double volume, std::int64_t duration,
                                      const std::string& speed_id);
DraftJson jianying_video_segment_json(const std::string& segment_id, const std::string& material_id,
                                      std::int64_t target_start, std::int64_t duration,
                                      const std::string& speed_id);
DraftJson jianying_track_json(const std::string& type, const std::string& name, DraftJson segments);
DraftJson jianying_platform_json();

struct DraftLists {
  DraftJson video_materials = DraftJson::array();
  DraftJson audio_materials = DraftJson::array();
  DraftJson text_materials = DraftJson::array();
  DraftJson speed_materials = DraftJson::array();
  DraftJson picture_segments = DraftJson::array();
  DraftJson voice_segments = DraftJson::array();
  DraftJson subtitle_segments = DraftJson::array();
  DraftJson music_segments = DraftJson::array();
};
// The whole document; the lists are taken over.
DraftJson jianying_content_json(const std::string& document_id, std::int64_t duration, DraftLists lists);

}  // namespace jianying
}  // namespace tz
