#include "services/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <tuple>

#include "database/schema.hpp"
#include "platform/atomic_file.hpp"
#include "platform/heap_policy.hpp"
#include "services/stopped_work.hpp"
#include "shared/data_paths.hpp"
#include "shared/export_file.hpp"
#include "shared/log.hpp"
#include "shared/own_files.hpp"
#include "shared/run_lock.hpp"

namespace tz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib";

AppError errno_error(const fs::path& path) {
  return AppError::from_errno(errno, path.string());
}

// Closes the descriptor on every path out of the writer.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

Status fill_random(MasterKey& key) {
  if (auto ok = crypto::fill_random(key.data(), key.size()); !ok) {
    return fail(AppError::custom(fmt::format("生成主密钥失败: {}", ok.error())));
  }
  return {};
}

// "master.key" is either absent or whole, and private from its first byte; its name is flushed too, since
// whatever gets sealed with the key is lost if a crash takes the key back.
Status write_master_key(const fs::path& dir, const MasterKey& key) {
  const fs::path target = dir / kMasterKeyFileName;
  const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
  if (auto ok = atomic_file::write(target, bytes, S_IRUSR | S_IWUSR, atomic_file::Flush::FileAndFolder);
      !ok) {
    return fail(AppError::io(target.string() + ": " + ok.error().text(), ok.error().code()));
  }
  return {};
}

// Gives an existing `path` the mode 0600, creating it empty first when `create` is set. Narrowing is
// best effort: a file that is not the user's own (a link to someone else's) keeps its mode.
Status make_owner_only(const fs::path& path, bool create) {
  FdGuard file{
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), S_IRUSR | S_IWUSR)};
  if (file.fd < 0) {
    if (errno == ENOENT && !create) return {};
    return fail(errno_error(path));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != (S_IRUSR | S_IWUSR)) {
    ::fchmod(file.fd, S_IRUSR | S_IWUSR);
  }
  return {};
}

}  // namespace

Status create_data_dir(const fs::path& dir) {
  if (auto ok = data_paths::create_private_folders(dir); !ok) return fail(ok.error());
  // A folder an earlier start (or another tool) made with the umask's mode is narrowed: the database and the
  // sealed keys inside are the user's alone.
  if (::chmod(dir.c_str(), S_IRWXU) != 0) return fail(errno_error(dir));
  return {};
}

Result<std::unique_ptr<db::Connection>> open_app_database(const fs::path& dir) {
  const fs::path path = dir / kDatabaseFileName;
  // SQLite creates the database with the umask's mode and gives its -wal and -shm files the database's mode:
  // make the database owner-only before it opens it, and narrow files an earlier start left wider.
  if (auto ok = make_owner_only(path, true); !ok) return fail(ok.error());
  for (const char* suffix : {"-wal", "-shm"}) {
    if (auto ok = make_owner_only(fs::path(path.string() + suffix), false); !ok) return fail(ok.error());
  }
  auto conn = db::Connection::open(path);
  if (!conn) return fail(conn.error());
  // Refuse a database this program cannot migrate before switching the journal mode: WAL rewrites the header,
  // and a newer program's file must stay exactly as it is.
  auto version = db::read_schema_version(**conn);
  if (!version) return fail(version.error());
  if (auto ok = db::check_schema_version(*version); !ok) return fail(ok.error());
  if (auto ok = (*conn)->exec("PRAGMA journal_mode = WAL"); !ok) return fail(ok.error());
  // Chapters are long texts spread over overflow pages, and every work read (its word and chapter counts, the
  // chapter list) walks them: a cache that holds a long work keeps those reads off the disk. SQLite's default
  // of 2 MiB holds less than one 1,000-chapter work; pages are only taken as they are read.
  if (auto ok = (*conn)->exec("PRAGMA cache_size = -65536"); !ok) return fail(ok.error());
  if (auto ok = (*conn)->set_busy_timeout(5000); !ok) return fail(ok.error());
  if (auto ok = db::migrate_schema(**conn); !ok) return fail(ok.error());
  log_info(kLogTarget, fmt::format("数据库初始化完成: {}", path.string()));
  return std::move(*conn);
}

Result<MasterKey> load_or_create_master_key(const fs::path& dir) {
  const fs::path path = dir / kMasterKeyFileName;
  MasterKey key{};
  FdGuard file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd >= 0) {
    // Reading one byte past the key is enough to tell a wrong length; the file is never changed here.
    std::uint8_t buf[std::tuple_size_v<MasterKey> + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
      ssize_t n = ::read(file.fd, buf + got, sizeof buf - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error(path));
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != key.size()) return fail(AppError::custom("主密钥文件损坏（长度非 32 字节）"));
    std::memcpy(key.data(), buf, key.size());
    return key;
  }
  if (errno != ENOENT) return fail(errno_error(path));
  if (auto ok = fill_random(key); !ok) return fail(ok.error());
  if (auto ok = create_data_dir(dir); !ok) return fail(ok.error());
  if (auto ok = write_master_key(dir, key); !ok) return fail(ok.error());
  return key;
}

Result<std::shared_ptr<AppState>> setup_app_state_in(const fs::path& dir, const StartupHooks& hooks) {
  platform::keep_large_buffers();
  if (auto ok = create_data_dir(dir); !ok) return fail(ok.error());
  // From here on no path a user or a client names may reach the files of this folder.
  own_files::register_data_folder(dir);
  auto conn = open_app_database(dir);
  if (!conn) return fail(conn.error());
  // On a key failure `conn` goes out of scope here and the connection is closed.
  auto key = load_or_create_master_key(dir);
  if (!key) return fail(key.error());
  if (auto ok = make_owner_only(dir / kMasterKeyFileName, false); !ok) return fail(ok.error());
  // Temporary files that exports of a stopped program left beside their destinations.
  export_file::remove_leftovers(dir);
  // The state holds this process's lock on the folder for its whole life.
  auto run_lock = std::make_shared<RunLock>(RunLock::take(dir));
  std::shared_ptr<AppState> state(new AppState(build_key_cipher(*key), std::move(*conn), dir),
                                  [run_lock](AppState* s) { delete s; });
  // Before any job starts: what a stopped program left unfinished in the folder.
  if (run_lock->alone()) clear_stopped_work(state->db, dir);
  run_lock->share();
  if (hooks.start_mcp_host) hooks.start_mcp_host(state);
  if (hooks.resume_media_tasks) hooks.resume_media_tasks(state);
  return state;
}

Result<std::shared_ptr<AppState>> setup_app_state(const StartupHooks& hooks) {
  auto dir = data_paths::resolve_data_dir();
  if (!dir) return fail(dir.error());
  return setup_app_state_in(*dir, hooks);
}

}  // namespace tz
