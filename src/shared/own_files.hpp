// The program's own files in its data folder (the database and its journals, the key, the endpoint file,
// the logs) and the system's virtual folders, kept out of reach of every path a user or an outside client
// names. Files are told apart by device and inode, so a link, a hard link or another spelling of a name is
// refused as the name itself. Reading one through a second descriptor is harmful in itself: closing that
// descriptor drops the SQLite locks of the whole process.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "shared/error.hpp"

namespace tz::own_files {

// The texts of the refusals.
inline constexpr std::string_view kOwnFileText =
    "不能读取本程序自己的数据文件（数据库、密钥、端点文件或日志）";
inline constexpr std::string_view kVirtualFileText = "不能读取系统目录 /proc、/sys、/dev 下的文件";
inline constexpr std::string_view kIllegalExportText = "非法的导出路径";

// Registers the data folder of a state this process runs on (at start-up). Folders stay registered for the
// life of the process; the newest one is the current one.
void register_data_folder(const std::filesystem::path& dir);
// The data folder registered last; none before start-up.
std::optional<std::filesystem::path> current_data_folder();

// Whether the file with this status is one of the own files of a registered data folder.
bool is_own_file(const struct stat& st);

// The refusal for reading the file that the descriptor (opened with O_PATH, or any other) stands for: an own
// file or a file of /proc, /sys or /dev. InvalidInput; nothing when it may be read.
Status check_readable(int fd, const struct stat& st);

// The refusal ("非法的导出路径") of an export destination: an own file, one of the program's executables, or
// any place inside a registered data folder (the media there belong to the program too).
Status check_export_dest(const std::filesystem::path& dest);

}  // namespace tz::own_files
