// Start-up data steps: folder, database, master key, state, and what stops start-up.
#include "services/startup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/schema.hpp"

namespace tz {
namespace {

namespace fs = std::filesystem;

// Starts the program's data layer on a throwaway folder and checks what start-up leaves behind:
// the error or state it returns, the files with their modes, and the database settings. The
// fixture makes a new root for each test and removes it afterwards; the data folder below it does
// not exist until a test or start-up creates it. The file helpers look at the disk directly, while
// SQL goes through the started state's own locked connection. Tests of a refused start set up the
// obstacle first, then check the error and, where it matters, that the obstacle was left as it
// was.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating keeps an existing file's mode, so a test can empty or refill a file without changing
// its permissions. The parent folder has to exist already.
void write_bytes(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0700 also fails when one of those is set.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// One level deep, names without their path. The set gives a fixed order, which directory iteration
// does not promise.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A database at `version` made outside the program, optionally already in WAL mode.
void make_database(const fs::path& dir, int version, bool wal) {
  // The connection is local to this helper and gone when it returns, so callers read the file's
  // bytes with nothing holding it open. A failed ASSERT here leaves the helper, not the calling
  // test.
  fs::create_directories(dir);
  auto c = db::Connection::open(dir / kDatabaseFileName);
  ASSERT_TRUE(c.has_value());
  if (wal) {
    // WAL mode is recorded in the database file itself, so the next connection finds it already
    // on.
    ASSERT_TRUE((*c)->exec("PRAGMA journal_mode = WAL").has_value());
  }
  ASSERT_TRUE((*c)->exec("CREATE TABLE future (x); INSERT INTO future VALUES (1)").has_value());
  ASSERT_TRUE(db::write_schema_version(**c, version).has_value());
}

// First column of the first row as text. The query has to yield a row; an SQL NULL reads "<null>"
// and a failed query "<error>", so neither passes for a real value.
std::string text_of(AppState& s, const std::string& sql) {
  auto r = s.db.with([&](db::Connection& c) -> Result<std::string> {
    auto st = c.prepare(sql);
    if (!st) return fail(st.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    auto p = sqlite3_column_text(st->raw(), 0);
    // SQLite owns the text and frees it with the statement, so it is copied before st goes out of
    // scope.
    return std::string(p ? reinterpret_cast<const char*>(p) : "<null>");
  });
  EXPECT_TRUE(r.has_value()) << sql;
  return r.value_or("<error>");
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tz-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Missing parents too, as on a first start under a fresh home.
    dir_ = root_ / "share" / "com.tessaly.zoriv";
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, dir_;
};

TEST_F(StartupTest, FirstStartCreatesFolderDatabaseAndKeyAndTheNextReadsTheSameKey) {
  std::vector<std::string> calls;
  StartupHooks hooks;
  hooks.start_mcp_host = [&](const std::shared_ptr<AppState>& s) {
    EXPECT_NE(s, nullptr);
    calls.push_back("mcp");
  };
  hooks.resume_media_tasks = [&](const std::shared_ptr<AppState>&) { calls.push_back("resume"); };

  std::string first_key, sealed_by_first;
  {
    // The inner block ends the first state before the second start, which therefore has to take
    // the key from disk.
    auto state = setup_app_state_in(dir_, hooks);
    ASSERT_TRUE(state.has_value()) << state.error().display();
    AppState& s = **state;
    EXPECT_EQ(s.data_dir, dir_);
    EXPECT_EQ(calls, (std::vector<std::string>{"mcp", "resume"}));
    EXPECT_EQ(mode_of(dir_), 0700u);
    EXPECT_EQ(mode_of(root_ / "share"), 0700u);

    const std::string key = read_bytes(dir_ / kMasterKeyFileName);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(mode_of(dir_ / kMasterKeyFileName), 0600u);
    first_key = key;
    auto sealed = encrypt_api_key(s.cipher, "sk-test");
    ASSERT_TRUE(sealed.has_value());
    sealed_by_first = *sealed;
    // Only the database, its WAL companions and the key; no temporary file left behind.
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"app.db", "app.db-shm", "app.db-wal", "master.key"}));

    EXPECT_EQ(text_of(s, "PRAGMA user_version"), "29");
    EXPECT_EQ(text_of(s, "PRAGMA journal_mode"), "wal");
    // The busy timeout belongs to a connection, not to the file, so a separately opened connection
    // could not show it.
    EXPECT_EQ(text_of(s, "PRAGMA busy_timeout"), "5000");
    // sqlite_sequence keeps the highest AUTOINCREMENT id a table has handed out, so the next
    // provider added gets 7.
    EXPECT_EQ(text_of(s, "SELECT seq FROM sqlite_sequence WHERE name = 'api_provider'"), "6");
    // The inner SELECT sorts the rows so that the joined text comes out in key order.
    EXPECT_EQ(
        text_of(s,
                "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM app_config ORDER BY key)"),
        "language=zh-CN,sidebar_collapsed=false,theme=light");
    EXPECT_FALSE(s.book_gen_running.load());
    EXPECT_FALSE(s.cancel_flags.is_cancelled("ai:workspace"));
  }

  auto again = setup_app_state_in(dir_);
  ASSERT_TRUE(again.has_value()) << again.error().display();
  EXPECT_EQ(read_bytes(dir_ / kMasterKeyFileName), first_key);
  // The cipher of the second start opens what the first sealed.
  EXPECT_EQ(open_api_key((*again)->cipher, sealed_by_first).value_or("<failed>"), "sk-test");
}

// Files another start left readable by every local user (the umask's 0755 and 0644) are narrowed while the
// program holds them: the folder 0700; the database, its -wal and -shm and the key 0600. A fresh database is
// private from its creation, whatever the umask.
TEST_F(StartupTest, DataFolderIsPrivateWhoeverMadeIt) {
  ASSERT_TRUE(setup_app_state_in(dir_).has_value());
  // The first state closed at the end of its statement and took its -wal and -shm along, so empty
  // ones are put there to be narrowed.
  for (const char* f : {"app.db-wal", "app.db-shm"}) write_bytes(dir_ / f, "");
  for (const char* f : {"app.db", "app.db-wal", "app.db-shm", "master.key"})
    ::chmod((dir_ / f).c_str(), 0644);
  ::chmod(dir_.c_str(), 0755);
  {
    auto state = setup_app_state_in(dir_);
    ASSERT_TRUE(state.has_value()) << state.error().display();
    EXPECT_EQ(mode_of(dir_), 0700u);
    for (const char* f : {"app.db", "app.db-wal", "app.db-shm", "master.key"})
      EXPECT_EQ(mode_of(dir_ / f), 0600u) << f;
  }

  // With no umask a file gets exactly the mode its creator asks for, so 0600 below must come from
  // start-up itself. The mask is process-wide and goes back before an assertion can leave the
  // test.
  const mode_t old_mask = ::umask(0);
  const fs::path fresh = root_ / "open" / "com.tessaly.zoriv";
  auto state = setup_app_state_in(fresh);
  ::umask(old_mask);
  ASSERT_TRUE(state.has_value()) << state.error().display();
  for (const char* f : {"app.db", "app.db-wal", "app.db-shm", "master.key"})
    EXPECT_EQ(mode_of(fresh / f), 0600u) << f;
  EXPECT_EQ(mode_of(fresh), 0700u);
}

TEST_F(StartupTest, MasterKeyOfWrongLengthStopsStartUpAndStaysAsItIs) {
  // Empty, one byte short, one byte over, and double the 32 bytes wanted.
  for (std::size_t len : {0u, 31u, 33u, 64u}) {
    SCOPED_TRACE(len);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string content(len, '\x5a');
    write_bytes(dir_ / kMasterKeyFileName, content);
    ::chmod((dir_ / kMasterKeyFileName).c_str(), 0640);
    bool hook_ran = false;
    StartupHooks hooks;
    hooks.start_mcp_host = [&](const std::shared_ptr<AppState>&) { hook_ran = true; };

    auto state = setup_app_state_in(dir_, hooks);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind(), AppError::Kind::Custom);
    EXPECT_EQ(state.error().display(), "主密钥文件损坏（长度非 32 字节）");
    EXPECT_FALSE(hook_ran);
    // A replacement key could not open the API keys sealed with the old one, so the refused file
    // must keep its content.
    EXPECT_EQ(read_bytes(dir_ / kMasterKeyFileName), content);
    // A refused start leaves the mode alone too; a successful one would have narrowed it to 0600.
    EXPECT_EQ(mode_of(dir_ / kMasterKeyFileName), 0640u);
    // The connection was closed: the last close of a WAL database removes its log file.
    EXPECT_FALSE(fs::exists(dir_ / "app.db-wal"));
  }
}

TEST_F(StartupTest, UnreadableMasterKeyIsAnIoError) {
  fs::create_directories(dir_ / kMasterKeyFileName);  // a folder where the key should be
  auto state = setup_app_state_in(dir_);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(state.error().display().starts_with("IO 错误: ")) << state.error().display();
  EXPECT_TRUE(fs::is_directory(dir_ / kMasterKeyFileName));
}

TEST_F(StartupTest, NewerDatabaseStopsStartUpBeforeTheKeyAndIsLeftByteForByte) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "wal" : "rollback journal");
    fs::remove_all(dir_);
    make_database(dir_, 30, wal);
    const std::string bytes = read_bytes(dir_ / kDatabaseFileName);

    auto state = setup_app_state_in(dir_);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind(), AppError::Kind::Custom);
    EXPECT_EQ(state.error().display(), "数据库版本(30)高于应用支持的版本(29), 请升级应用");
    // Switching a rollback-journal database to WAL rewrites its header, so equal bytes show that
    // the version check comes before that switch as well as before any migration.
    EXPECT_EQ(read_bytes(dir_ / kDatabaseFileName), bytes);
    EXPECT_FALSE(fs::exists(dir_ / kMasterKeyFileName));
  }
}

TEST_F(StartupTest, NegativeDatabaseVersionStopsStartUp) {
  make_database(dir_, -1, false);
  auto state = setup_app_state_in(dir_);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().display(), "未知的数据库版本: -1");
  EXPECT_FALSE(fs::exists(dir_ / kMasterKeyFileName));
}

TEST_F(StartupTest, FolderThatCannotBeCreatedIsAnIoError) {
  // A regular file stands where the data folder's parent has to be made.
  write_bytes(root_ / "share", "not a folder");
  auto state = setup_app_state_in(dir_);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().kind(), AppError::Kind::Io);
}

TEST_F(StartupTest, ResolvesTheFolderUnderXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  // The variable is put back before the first ASSERT, which would otherwise return with it still
  // pointing at the removed root.
  auto state = setup_app_state();
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_TRUE(state.has_value()) << state.error().display();
  EXPECT_EQ((*state)->data_dir, root_ / "com.tessaly.zoriv");
  EXPECT_TRUE(fs::exists(root_ / "com.tessaly.zoriv" / "app.db"));
}

TEST_F(StartupTest, TaskFailingInsideTheDatabaseLockPoisonsItForTheRestOfTheRun) {
  auto state = setup_app_state_in(dir_);
  ASSERT_TRUE(state.has_value());
  AppState& s = **state;
  EXPECT_THROW(s.db.with([](db::Connection&) -> Status { throw std::runtime_error("task crashed"); }),
               std::runtime_error);
  EXPECT_TRUE(s.db.poisoned());
  // Twice, to show that a refused call does not clear the poisoning.
  for (int i = 0; i < 2; ++i) {
    bool ran = false;
    auto r = s.db.with([&](db::Connection&) -> Result<int> {
      ran = true;
      return 1;
    });
    EXPECT_FALSE(ran);
    ASSERT_FALSE(r.has_value());
    const CommandError e = to_command_error(r.error());
    EXPECT_EQ(e.code, "INTERNAL");
    EXPECT_EQ(e.message, "poisoned lock: another task failed inside");
    EXPECT_FALSE(e.kind.has_value());
  }
}

}  // namespace
}  // namespace tz
