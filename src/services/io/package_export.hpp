// Writing one work as a project package, with or without the media files its records point to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "shared/error.hpp"

namespace tz {
struct AppState;
}

namespace tz::io {

// Collects the work's records (all reads before the destination is touched), then writes the archive:
// "manifest.json" (deflate, level 6) first, then each media file once as a stored entry, streamed from disk.
// `stamp` is the local time of the export, "%Y-%m-%d %H:%M:%S". The archive is written beside `dest` under a
// temporary name and renamed over it at the end, so a failure leaves `dest` as it was.
// A work whose manifest would pass what the import reads (kMaxManifestBytes, kMaxManifestValues) is refused
// with InvalidInput before `dest` is touched.
struct PackageExportLimits {
  std::uint64_t manifest_bytes;
  std::uint64_t manifest_values;
};
PackageExportLimits default_package_export_limits();
Status export_project_package(AppState& state, const std::filesystem::path& data_dir, std::int64_t project_id,
                              const std::string& dest, bool include_media, const std::string& stamp,
                              const PackageExportLimits& limits = default_package_export_limits());

}  // namespace tz::io
