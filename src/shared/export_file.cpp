#include "shared/export_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "shared/own_files.hpp"
#include "shared/user_file.hpp"

namespace tz::export_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTokenPrefix = "tz-export-";
// A record holds the folder of the temporary file; anything longer is not one of ours.
constexpr std::size_t kRecordMaxBytes = 64 * 1024;

fs::path folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// A name of this process alone: pid, a counter and the clock. Every file a writer makes from the temporary
// name (its own temporary copies, libzip's) carries it, which is how leftovers are found.
std::string new_token() {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return fmt::format("{}{}-{}-{:x}", kTokenPrefix, ::getpid(), counter.fetch_add(1),
                     static_cast<unsigned long long>(now));
}

// Whether a name is taken: only "no such entry" means it is free; any other failure (a name too long, a
// folder that cannot be searched) is that failure, not a taken name.
Result<bool> name_taken(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(AppError::from_errno(errno, p.string()));
}

// Removes the regular files and links of `folder` whose names carry `token`.
std::size_t remove_marked(const fs::path& folder, std::string_view token) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(token) == std::string::npos) continue;
    const auto type = it->symlink_status(ec).type();
    if (ec) {
      ec.clear();
      continue;
    }
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

// The record of one write in progress: a file named by the token holding the temporary file's folder.
class Record {
 public:
  Record(const std::string& token, const fs::path& folder) {
    auto data = own_files::current_data_folder();
    if (!data) return;
    const fs::path journal = *data / kJournalFolder;
    ::mkdir(journal.c_str(), 0700);
    const fs::path file = journal / token;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;  // without a record the write still goes on; only its clean-up after a crash is lost
    std::error_code ec;
    const std::string where = fs::absolute(folder, ec).string();
    const bool written = !ec && user_file::write_all(fd, where.data(), where.size());
    ::close(fd);
    if (written) {
      file_ = file;
    } else {
      ::unlink(file.c_str());
    }
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() {
    if (file_) ::unlink(file_->c_str());
  }

 private:
  std::optional<fs::path> file_;
};

Status move_into_place(const fs::path& temp, const fs::path& dest, Existing existing) {
  if (existing == Existing::Replace) {
    if (::rename(temp.c_str(), dest.c_str()) == 0) return {};
    return fail(AppError::from_errno(errno));
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
    // File systems without the flag: a hard link fails as well when the name is taken.
    if (::link(temp.c_str(), dest.c_str()) == 0) {
      ::unlink(temp.c_str());
      return {};
    }
    err = errno;
  }
  if (err == EEXIST) return fail(AppError::invalid_input(fmt::format("目标文件已存在: {}", dest.string())));
  return fail(AppError::from_errno(err, dest.string()));
}

// The pid a token was made by, when it reads as one.
std::optional<pid_t> token_pid(std::string_view token) {
  if (!token.starts_with(kTokenPrefix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  pid_t pid = 0;
  std::size_t i = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    if (pid > 100000000) return std::nullopt;
    pid = pid * 10 + (token[i] - '0');
  }
  if (i == 0 || i == token.size() || token[i] != '-') return std::nullopt;
  return pid;
}

}  // namespace

Status write(const fs::path& dest, Existing existing,
             const std::function<Status(const fs::path& temp)>& fill) {
  if (auto ok = own_files::check_export_dest(dest); !ok) return ok;
  if (existing == Existing::Keep) {
    auto taken = name_taken(dest);
    if (!taken) return fail(taken.error());
    if (*taken) return fail(AppError::invalid_input(fmt::format("目标文件已存在: {}", dest.string())));
  }
  const fs::path folder = folder_of(dest);
  const std::string token = new_token();
  const fs::path temp = folder / fmt::format(".{}{}", token, dest.filename().extension().string());
  Record record(token, folder);
  Status written = fill(temp);
  // Checked again at the end: the destination may have become a link into the data folder meanwhile.
  if (written) written = own_files::check_export_dest(dest);
  if (written) written = move_into_place(temp, dest, existing);
  if (!written) remove_marked(folder, token);
  return written;
}

std::size_t remove_leftovers(const fs::path& data_dir) {
  const fs::path journal = data_dir / kJournalFolder;
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(journal, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string token = it->path().filename().string();
    auto pid = token_pid(token);
    // A write of a process that still runs (another program on the same folder) is left alone.
    if (pid && *pid != ::getpid() && ::kill(*pid, 0) == 0) continue;
    if (pid) {
      auto where = user_file::read_all(it->path(), kRecordMaxBytes);
      if (where && !where->empty() && where->front() == '/')
        removed += remove_marked(fs::path(*where), token);
    }
    ::unlink(it->path().c_str());
  }
  return removed;
}

}  // namespace tz::export_file
