// Many works at once: a preview of what each chosen file (file mode) or work folder (folder mode) would
// become, and the import that creates them, each with its chapters and story-bible seeds.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/io/front_matter.hpp"
#include "services/io/novel_import.hpp"

namespace tz {
struct AppState;
}

namespace tz::io {

enum class ImportMode { File, Folder };

// "file" / "folder", or the one-key object form {"file": null}.
std::expected<ImportMode, std::string> read_import_mode(const nlohmann::ordered_json& v);

struct BatchImportUnit {
  std::string source;
  std::string suggested_title;
  std::optional<NovelMeta> meta;
  std::vector<ChapterPreview> chapters;
  bool has_front_matter = false;
  std::string warning;
};

struct BatchImportItem {
  std::string source;
  std::string title;
  std::string genre;
  std::string summary;
};

struct BatchImportRequest {
  ImportMode mode = ImportMode::File;
  std::string rule;
  std::optional<std::string> custom_regex;
  std::vector<BatchImportItem> items;
};

struct BatchImportOne {
  std::string source;
  std::int64_t project_id = 0;
  std::string title;
  std::int64_t chapters = 0;
  std::int64_t characters = 0;
  std::int64_t worldbuilding = 0;
  std::int64_t timeline = 0;
};

struct BatchImportFail {
  std::string source;
  std::string title;
  std::string error;
};

struct BatchImportResult {
  std::vector<BatchImportOne> created;
  std::vector<BatchImportFail> failed;
};

std::expected<BatchImportRequest, std::string> read_batch_import_request(const nlohmann::ordered_json& v);

void to_json(nlohmann::ordered_json& j, const BatchImportUnit& u);
void to_json(nlohmann::ordered_json& j, const BatchImportOne& o);
void to_json(nlohmann::ordered_json& j, const BatchImportFail& f);
void to_json(nlohmann::ordered_json& j, const BatchImportResult& r);

// Never fails: every problem of a file or folder is that unit's warning. Touches no database.
std::vector<BatchImportUnit> batch_import_preview(const std::vector<std::string>& paths, ImportMode mode,
                                                  std::string_view rule,
                                                  const std::optional<std::string>& custom);

// Never fails: every problem of an item is its entry in `failed`; a work that fails after its project row
// was written goes to the recycle bin.
BatchImportResult batch_import(AppState& state, const BatchImportRequest& req);

}  // namespace tz::io
