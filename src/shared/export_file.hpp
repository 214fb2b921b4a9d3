// Writing an export to a place the user or an outside client named. The file is written under a temporary
// name beside the destination and moved into place at the end, so the chosen name never holds half a file;
// the temporary name is recorded in the data folder while the write runs, so a start after a crash finds
// and removes what the stopped program left beside the destinations. No destination may be a file of the
// program or lie in its data folder (own_files.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "shared/error.hpp"

namespace tz::export_file {

// What happens to a file already at the destination: the desktop's save dialog asked the user, so it is
// replaced; an outside client asked nobody, so it is kept and the export refused.
enum class Existing { Replace, Keep };

// The folder of the data folder that records the writes in progress.
inline constexpr std::string_view kJournalFolder = "export_work";

// Refuses a destination of the program's own ("非法的导出路径"), or a taken one under Keep ("目标文件已存在:
// {dest}", a dangling link taking the name too); then runs `fill` with a free temporary path beside `dest`
// that keeps its extension, and moves the file written there to `dest`. On any failure nothing is left at
// the temporary name (nor at the names the writer made from it) and `dest` is as it was.
Status write(const std::filesystem::path& dest, Existing existing,
             const std::function<Status(const std::filesystem::path& temp)>& fill);

// Start-up: removes what writes of processes that no longer run left beside their destinations, and their
// records. Answers how many files were removed.
std::size_t remove_leftovers(const std::filesystem::path& data_dir);

}  // namespace tz::export_file
