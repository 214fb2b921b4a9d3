// Reading a project package back into a new work: new ids for every record, chapter and shot references
// carried over, and the packed media copied under imported_media/<new project id>/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "services/io/project_package.hpp"
#include "shared/error.hpp"

namespace tz {
struct AppState;
namespace db {
class Database;
}
}  // namespace tz

namespace tz::zip_archive {
class Reader;
}

namespace tz::io {

struct PackageImportResult {
  std::int64_t project_id = 0;
  std::string title;
  std::int64_t chapters = 0;
  std::int64_t characters = 0;
  std::int64_t worldbuilding = 0;
  std::int64_t timeline = 0;
  std::int64_t shots = 0;
  std::int64_t media = 0;
};

void to_json(nlohmann::ordered_json& j, const PackageImportResult& r);

// A package is outside input: these bound what one import may read and write.
struct PackageLimits {
  // The manifest is read whole into memory, at a few bytes of memory per byte of text; its cap is the one
  // the export keeps to (see kMaxManifestBytes).
  std::uint64_t manifest_bytes = kMaxManifestBytes;
  // And the values it may hold (what its tree costs in memory, whatever its bytes).
  std::size_t manifest_values = kMaxManifestValues;
  // Media bytes one import may write in total: `media_factor` times the archive's size plus `media_slack`
  // (records may share one packed file, and another writer may have compressed its media).
  std::uint64_t media_factor = 8;
  std::uint64_t media_slack = 256ull << 20;
};

// Imports `src` as a new work. Bad archives, manifests and media beyond the limits fail before anything is
// written. The media are copied first; the work's rows are then written in one transaction, so a failing
// database call leaves no part of the work behind (and removes the copies).
Result<PackageImportResult> import_project_package(AppState& state, const std::filesystem::path& data_dir,
                                                   const std::string& src, const PackageLimits& limits = {});

// What one import has left to write (see PackageLimits).
struct MediaBudget {
  std::uint64_t left = 0;
};

// Start-up, before any job: the staging folders of imports a stopped program left. One whose work was
// committed has its copies moved into the work's folder; any other is removed. Answers how many were found.
std::size_t finish_interrupted_imports(db::Database& db, const std::filesystem::path& data_dir);

// Copies the media entry of one stored path into `folder` as <seq>_<name> (seq zero-padded to five digits)
// and answers that file name, or nothing when the entry is missing, unreadable or fails its checksum (the
// sequence number is not taken) or the copy cannot be written (it is; an empty `folder` means nowhere to
// write). The only error is an entry larger than the budget left.
Result<std::optional<std::string>> extract_package_media(const zip_archive::Reader& archive,
                                                         const std::string& stored,
                                                         const std::filesystem::path& folder,
                                                         std::uint64_t& seq, MediaBudget& budget);

}  // namespace tz::io
