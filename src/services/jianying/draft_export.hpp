// A chapter as a Jianying editor draft: each shot with something to show gets a slot on one timeline (its
// finished clip or its picture as a still, its voice-over, its line as a subtitle), the work's music runs
// under all of it. The draft refers to the media where they lie in the data folder; nothing is copied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace jianying {

struct JianyingDraftResult {
  std::string draft_path;
  std::string draft_name;
  std::uint64_t included = 0;
  std::uint64_t total = 0;
};
// {draftPath, draftName, included, total}
void to_json(nlohmann::ordered_json& j, const JianyingDraftResult& r);

// The draft name to use: the given one when it is not blank (untrimmed), else "Marvento_ch{chapter}".
std::string draft_name_for(std::int64_t chapter_id, const std::optional<std::string>& given);

// The length of an audio file in microseconds, counted in whole milliseconds; nothing when it cannot be read.
std::optional<std::int64_t> audio_duration_us(const std::filesystem::path& path);

// Writes draft_content.json and draft_meta_info.json into root/name and enters the draft in the editor's
// index. InvalidInput for a name that is not a single folder name or a chapter without an exportable shot.
Result<JianyingDraftResult> build_jianying_draft(db::Database& db, const std::filesystem::path& data_dir,
                                                 std::int64_t chapter_id, const std::string& draft_name);

}  // namespace jianying
}  // namespace tz
