// The application data folder and the paths stored relative to it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shared/error.hpp"

namespace tz::data_paths {

inline constexpr std::string_view kAppIdentifier = "com.tessaly.zoriv";

// The user's data folder: $XDG_DATA_HOME when it holds an absolute path, else ".local/share" in the home
// folder ($HOME when not empty, else the account's home from the user database). Custom error when neither
// gives a home folder.
Result<std::filesystem::path> resolve_user_data_dir();
// The application data folder: kAppIdentifier inside the user's data folder (not created here).
Result<std::filesystem::path> resolve_data_dir();

// Creates `dir` and its missing parents, each folder made here exactly 0700 (the umask cannot widen or
// narrow it); folders that exist keep their mode. Io naming the folder that failed; a non-folder in the way
// is ENOTDIR.
Status create_private_folders(const std::filesystem::path& dir);

// Checks a stored path before it is joined to the data folder: refuses an empty path, a NUL byte, an
// absolute path and any ".." component (both "/" and "\" count as separators). InvalidInput naming the path.
Status check_relative(std::string_view rel);
// data_dir / rel after check_relative.
Result<std::filesystem::path> resolve(const std::filesystem::path& data_dir, std::string_view rel);
// The form to store for a file inside the data folder: its path relative to data_dir with "/" separators
// (lexical; "." and ".." are folded first). InvalidInput when the path lies outside data_dir or is the
// folder itself.
Result<std::string> to_relative(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// Whether the file a path names, after every symbolic link, is the data folder or lies inside it. False when
// the path names nothing.
bool lies_inside(const std::filesystem::path& data_dir, const std::filesystem::path& path);
// The same for a path that may not exist yet (a folder about to be created): its existing part is followed
// through every symbolic link, the rest taken as written.
bool would_lie_inside(const std::filesystem::path& data_dir, const std::filesystem::path& path);

// The folders of the data folder that hold media files. Stored media paths are read only inside them: never
// app.db (or its -wal/-shm), master.key, mcp-rpc.json, logs or bin.
inline constexpr std::string_view kMediaFolders[] = {
    "project_covers",    "project_bgm",      "character_refs", "storyboard_images", "storyboard_audios",
    "storyboard_videos", "storyboard_films", "materials",      "imported_media",
};

// The file a stored media path names, for reading it: the path relative to the data folder (an absolute one
// only when it lies inside the folder), no "..", its first folder one of kMediaFolders, and the file it
// names, after every symbolic link, still inside that folder. InvalidInput naming the path when it is
// refused; Io with the system's error when it names nothing. Answers the file's canonical path.
Result<std::filesystem::path> resolve_media(const std::filesystem::path& data_dir, std::string_view stored);

}  // namespace tz::data_paths
