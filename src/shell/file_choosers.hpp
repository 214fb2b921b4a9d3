// What the file choosers say and where they start, and what the page is told when a link cannot be opened.
// Kept apart from the dialogs themselves, which need GTK.
#pragma once

#include <filesystem>
#include <string>

namespace tz::shell {

// The chooser's title when the page gives none, named after what is chosen: the first filter's name ("视频",
// "小说文本"; a bare file kind such as "MP4" becomes "MP4 文件"), else "文件"; a folder chooser "选择文件夹".
inline std::string chooser_title(bool save, bool directory, bool multiple, const std::string& filter_name) {
  if (directory) return "选择文件夹";
  std::string what = filter_name.empty() ? "文件" : filter_name;
  bool latin = !filter_name.empty();
  for (unsigned char c : filter_name) latin = latin && c < 0x80;
  if (latin) what = " " + filter_name + " 文件";
  if (save) return "保存" + what;
  return "选择" + what + (multiple ? "（可多选）" : "");
}

// Where a save dialog starts and the name it suggests. A suggestion with a folder that exists starts there;
// otherwise the dialog starts in the folder the user last saved into, else the documents folder, else home.
struct SaveStart {
  std::filesystem::path folder;
  std::string name;
};
inline SaveStart save_start(const std::string& default_path, const std::filesystem::path& last_folder,
                            const std::filesystem::path& documents, const std::filesystem::path& home) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path suggested(default_path);
  SaveStart start;
  start.name = suggested.filename().string();
  if (suggested.is_absolute() && suggested.has_parent_path() &&
      fs::is_directory(suggested.parent_path(), ec)) {
    start.folder = suggested.parent_path();
    return start;
  }
  for (const fs::path& candidate : {last_folder, documents, home}) {
    if (!candidate.empty() && fs::is_directory(candidate, ec)) {
      start.folder = candidate;
      break;
    }
  }
  return start;
}

// The page's error text for a link no program on this desktop opens: the address stays whole, to be copied.
inline std::string link_open_failure(const std::string& url) {
  return "无法打开链接：系统中没有可以打开它的程序。请复制地址，在浏览器中打开：" + url;
}

}  // namespace tz::shell
