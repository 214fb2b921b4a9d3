// Where the Jianying editor keeps its drafts: the user's choice (JIANYING_DRAFTS_DIR, then the setting
// jianying_drafts_dir), the editor's own index, its usual folders on drive letters C to H, else its default
// folder below the user data folder. Nothing is cached: every export looks again.
#pragma once

#include <filesystem>
#include <optional>

#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace jianying {

inline constexpr const char* kDraftsDirEnv = "JIANYING_DRAFTS_DIR";
inline constexpr const char* kDraftsDirKey = "jianying_drafts_dir";

// The editor's index file "root_meta_info.json" below the user data folder; nothing without one.
std::optional<std::filesystem::path> locate_jianying_root();
// The draft root, or NotFound when no source gives one and there is no user data folder.
Result<std::filesystem::path> resolve_jianying_draft_root(db::Database& db);

}  // namespace jianying
}  // namespace tz
