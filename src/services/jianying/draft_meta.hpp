// The draft's description file "draft_meta_info.json", and the entry of a new draft in the editor's own index
// "root_meta_info.json" so the editor lists it at once. The index belongs to another program: only our entry
// (and an earlier entry of the same folder) changes, every other byte stays as the editor wrote it; the file
// is replaced through a temporary file and a rename (at a link's target), and a failure only logs a warning.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "services/jianying/draft_objects.hpp"
#include "shared/error.hpp"

namespace tz::jianying {

struct DraftMeta {
  std::filesystem::path folder;  // the draft folder
  std::filesystem::path root;    // the draft root
  std::string name;              // the draft name
  std::string document_id;       // the document's 36-character id
  std::int64_t duration = 0;     // the timeline's length in microseconds
};

// Pretty JSON as the editor's files have it: two blanks of indentation, sorted keys, no final line break.
std::string draft_pretty(const DraftJson& value);

DraftJson draft_meta_info_json(const DraftMeta& meta);
// The index entry; `now_us` is microseconds since the Unix epoch.
DraftJson draft_registration_json(const DraftMeta& meta, std::int64_t now_us);

// Writes folder/draft_meta_info.json. Io when it cannot be written.
Status write_jianying_meta_info(const DraftMeta& meta);
// Enters the draft at the front of the editor's index, replacing an entry of the same folder. Without an
// index nothing is done; any failure is a warning and leaves the index as it was.
void register_jianying_draft(const DraftMeta& meta);

}  // namespace tz::jianying
