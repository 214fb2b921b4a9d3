// Migrations: the final schema, old databases with rows, refused versions and interrupted steps.
#include "database/schema.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shared/log.hpp"

namespace tz::db {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::vector<std::string>>;

// Every column of every row as text; NULL reads as "<null>".
Rows query(Connection& c, const std::string& sql) {
  // A failed prepare or step is recorded as a test failure but does not end the test. The caller
  // gets the rows read so far, which is none when prepare failed.
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  Rows out;
  if (!st) return out;
  while (true) {
    auto more = st->step();
    EXPECT_TRUE(more.has_value()) << sql;
    // The error is tested before the value, because a failed step holds no bool to read. A held
    // false means there is no further row.
    if (!more || !*more) break;
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st->raw()); ++i) {
      // The pointer belongs to the statement and is valid only until the next step, so the text is
      // copied at once. SQLite converts numbers to text here, which is why the tests compare with
      // strings such as "3" or "0.2".
      auto p = sqlite3_column_text(st->raw(), i);
      row.push_back(p ? reinterpret_cast<const char*>(p) : "<null>");
    }
    out.push_back(std::move(row));
  }
  return out;
}

std::string one(Connection& c, const std::string& sql) {
  auto r = query(c, sql);
  EXPECT_EQ(r.size(), 1u) << sql;
  return r.empty() || r[0].empty() ? "<none>" : r[0][0];
}

// Binary mode keeps the bytes as they are on disk, so two results can be compared for an unchanged
// file. A file that cannot be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test its own directory with one database file in it. Tests may therefore close the
// connection, delete the file and open it again without touching another test's data.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tz-schema-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    conn_ = open_db();
  }
  // The order matters. The tests install sinks that capture their local variables by reference,
  // and those are gone when this runs, so the sink is replaced first. The connection is closed
  // next, before its file is deleted.
  void TearDown() override {
    set_log_sink({});
    conn_.reset();
    fs::remove_all(dir_);
  }
  // Opens the same path at each call, creating the file if it is absent. After conn_.reset() a new
  // call therefore sees what was committed before, or a new database if the file was removed in
  // between. On failure the result is null and the test is marked as failed.
  std::unique_ptr<Connection> open_db() {
    auto c = Connection::open(dir_ / "app.db");
    EXPECT_TRUE(c.has_value());
    return c ? std::move(*c) : nullptr;
  }
  // Runs the steps from the stored version up to target, so rows inserted between two calls are
  // already there when the later steps run. The assertions leave only this helper: after a failure
  // here the calling test still goes on with its next line.
  void migrate_to(std::int32_t target) {
    MigrateOptions o;
    o.target = target;
    auto r = migrate_schema(*conn_, o);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(*read_schema_version(*conn_), target);
  }
  void exec(const std::string& sql) {
    auto r = conn_->exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().display();
  }

  fs::path dir_;
  // Null between a reset and the next open_db. Tests that remove or read the file reset it first,
  // so that no open connection holds the file.
  std::unique_ptr<Connection> conn_;
};

// The schema at the current version, as the tables of the data model give it.
struct Col {
  std::string name, type;
  // 1 when the declaration says NOT NULL, else 0. The key columns have 0 because their
  // declarations lack those words.
  int notnull;
  std::string dflt;  // "" = no default
  // The column's place in the primary key, counted from 1, or 0 outside the key. The tables here
  // have single-column keys, so only 0 and 1 occur.
  int pk;
};
struct Table {
  std::string name;
  // Whether the table's ids come from sqlite_sequence, so that the id of a deleted row is not
  // given out again. table_info does not show this, hence a flag of its own.
  bool autoincrement;
  std::vector<Col> cols;
};
struct Index {
  std::string name, table;
  // Kept in index order, since the order decides which filters and sorts the index can serve.
  std::vector<std::string> keys;  // "col" or "col DESC"
};

// SQLite requires parentheses around an expression default but reports the text without them, so
// they are left out here.
const std::string kNow = "datetime('now', 'localtime')";
// An INTEGER PRIMARY KEY is the table's rowid. SQLite reports its NOT NULL flag as 0 although the
// column cannot hold NULL.
Col id() {
  return {"id", "INTEGER", 0, "", 1};
}
// A column that is NOT NULL and has no default, so an insert that leaves it out fails.
Col req(std::string n, std::string t = "TEXT") {
  return {std::move(n), std::move(t), 1, "", 0};
}
// The default is passed as SQL source and must bring its own quotes, as in "'novel'" or "'[]'".
Col txt(std::string n, std::string d = "''") {
  return {std::move(n), "TEXT", 1, std::move(d), 0};
}
Col int0(std::string n) {
  return {std::move(n), "INTEGER", 1, "0", 0};
}
// For columns declared with an explicit DEFAULT NULL. Nullable columns with no default at all,
// such as provider_id in media_task, are written out in the table with an empty dflt instead.
Col null_text(std::string n) {
  return {std::move(n), "TEXT", 0, "NULL", 0};
}
Col created() {
  return {"created_at", "TEXT", 1, kNow, 0};
}
Col updated() {
  return {"updated_at", "TEXT", 1, kNow, 0};
}
Col deleted() {
  return null_text("deleted_at");
}

// The order of the columns is part of the expectation. ALTER TABLE adds a column at the end, so
// columns that came with later steps stand after the time columns, as art_style does in project. A
// new migration that adds a column needs its entry at the same place here.
const std::vector<Table>& expected_tables() {
  static const std::vector<Table> t = {
      {"app_config", false, {{"key", "TEXT", 0, "", 1}, req("value"), created(), updated(), deleted()}},
      {"project",
       true,
       {id(),
        req("title"),
        txt("genre"),
        txt("summary"),
        int0("word_goal"),
        txt("status", "'草稿'"),
        null_text("cover_path"),
        created(),
        updated(),
        deleted(),
        txt("art_style"),
        txt("style_prompt"),
        null_text("bgm_path"),
        {"bgm_volume", "REAL", 1, "0.2", 0},
        txt("content_type", "'novel'"),
        txt("style_sample")}},
      {"chapter",
       true,
       {id(), req("project_id", "INTEGER"), txt("volume"), req("title"), txt("content"), int0("word_count"),
        int0("order_index"), txt("outline"), created(), updated(), deleted(), txt("summary")}},
      {"api_provider",
       true,
       {id(), req("name"), txt("endpoint"), txt("model"), null_text("api_key_enc"), int0("enabled"),
        int0("is_default"), created(), updated(), txt("kind", "'chat'"), txt("extra", "'{}'")}},
      {"character",
       true,
       {id(), req("project_id", "INTEGER"), req("name"), txt("role"), txt("one_liner"), txt("appearance"),
        txt("personality"), txt("relations"), txt("traits", "'[]'"), txt("notes"),
        null_text("ref_image_path"), null_text("seed"), null_text("lora_tag"), created(), updated(),
        deleted(), txt("image_prompt"), txt("voice_id"), txt("voice_style")}},
      {"worldbuilding",
       true,
       {id(), req("project_id", "INTEGER"), txt("category", "'设定'"), req("term"), txt("description"),
        created(), updated(), deleted()}},
      {"timeline",
       true,
       {id(),
        req("project_id", "INTEGER"),
        txt("time_label"),
        req("event"),
        {"related_chapter_id", "INTEGER", 0, "NULL", 0},
        int0("order_index"),
        created(),
        updated(),
        deleted()}},
      {"chapter_version",
       true,
       {id(), req("chapter_id", "INTEGER"), txt("title"), txt("content"), int0("word_count"),
        txt("source", "'manual'"), created()}},
      {"mcp_token",
       false,
       {{"id", "TEXT", 0, "", 1},
        req("name"),
        req("token_hash"),
        int0("read_only"),
        null_text("project_ids"),
        int0("revoked"),
        created(),
        null_text("last_used_at")}},
      {"mcp_audit",
       true,
       {id(), req("source"), req("tool"), txt("args"), req("ok", "INTEGER"), null_text("kind"), created()}},
      {"storyboard_shot",
       true,
       {id(),
        req("project_id", "INTEGER"),
        req("chapter_id", "INTEGER"),
        int0("shot_no"),
        int0("order_index"),
        txt("scene"),
        txt("shot_type"),
        txt("characters", "'[]'"),
        txt("action"),
        txt("dialogue"),
        txt("narration"),
        txt("image_prompt"),
        txt("negative_prompt"),
        txt("notes"),
        null_text("image_path"),
        txt("status", "'pending'"),
        null_text("seed"),
        created(),
        updated(),
        deleted(),
        txt("emotion"),
        txt("camera"),
        txt("speaker"),
        txt("angle"),
        txt("composition"),
        txt("lens"),
        txt("lighting"),
        txt("visual_kind")}},
      {"media_task",
       true,
       {id(),
        req("shot_id", "INTEGER"),
        req("kind"),
        {"provider_id", "INTEGER", 0, "", 0},
        null_text("external_task_id"),
        txt("status", "'pending'"),
        null_text("result_path"),
        null_text("error"),
        created(),
        updated()}},
      {"film_task",
       true,
       {id(), req("project_id", "INTEGER"), req("chapter_id", "INTEGER"), txt("status", "'pending'"),
        null_text("result_path"), null_text("error"), created(), updated()}},
      {"material_library",
       true,
       {id(),
        req("file_path"),
        txt("kind", "'video'"),
        txt("source", "'private'"),
        txt("title"),
        txt("description"),
        txt("tags", "'[]'"),
        txt("keywords"),
        {"duration", "REAL", 0, "", 0},
        {"thumbnail", "TEXT", 0, "", 0},
        created(),
        updated(),
        deleted(),
        txt("visual_kind")}},
  };
  return t;
}

// The two "heads" indexes carry the columns a list needs but not the content column. In
// idx_chapter_heads the columns compared for equality come first, then order_index and id for the
// sort, then the columns that are only read. Changing that order can cost the query its sort or
// its index-only read.
const std::vector<Index>& expected_indexes() {
  static const std::vector<Index> i = {
      {"idx_project_deleted", "project", {"deleted_at"}},
      {"idx_chapter_project", "chapter", {"project_id", "deleted_at", "order_index"}},
      {"idx_chapter_heads",
       "chapter",
       {"project_id", "deleted_at", "order_index", "id", "word_count", "title", "volume", "outline",
        "summary", "created_at", "updated_at"}},
      {"idx_chapter_totals", "chapter", {"project_id", "deleted_at", "word_count"}},
      {"idx_character_project", "character", {"project_id", "deleted_at"}},
      {"idx_worldbuilding_project", "worldbuilding", {"project_id", "deleted_at"}},
      {"idx_timeline_project", "timeline", {"project_id", "deleted_at", "order_index"}},
      {"idx_chapter_version_chapter", "chapter_version", {"chapter_id", "id"}},
      {"idx_chapter_version_heads",
       "chapter_version",
       {"chapter_id", "id", "title", "word_count", "source", "created_at"}},
      {"idx_mcp_token_hash", "mcp_token", {"token_hash", "revoked"}},
      {"idx_mcp_audit_id", "mcp_audit", {"id DESC"}},
      {"idx_storyboard_chapter", "storyboard_shot", {"chapter_id", "deleted_at", "order_index"}},
      {"idx_storyboard_shot_visual_kind", "storyboard_shot", {"visual_kind"}},
      {"idx_media_task_shot", "media_task", {"shot_id", "kind"}},
      {"idx_media_task_status", "media_task", {"status"}},
      {"idx_film_task_chapter", "film_task", {"chapter_id"}},
      {"idx_material_library_kind", "material_library", {"kind"}},
      {"idx_material_library_visual_kind", "material_library", {"visual_kind"}},
  };
  return i;
}

// Compares tables, columns (order, type, NOT NULL, default, key), AUTOINCREMENT and indexes with the
// expected.
void expect_final_schema(Connection& c) {
  // The maps sort by name in byte order, which is also what ORDER BY name gives, so the lists can
  // be compared directly. The pointers stay valid because both expected vectors are static.
  std::map<std::string, const Table*> want_tables;
  for (const auto& t : expected_tables()) want_tables[t.name] = &t;
  std::map<std::string, const Index*> want_indexes;
  for (const auto& i : expected_indexes()) want_indexes[i.name] = &i;

  std::vector<std::string> got_tables, got_indexes;
  // The name filter leaves out SQLite's own objects: sqlite_sequence, which AUTOINCREMENT brings,
  // and the automatic indexes behind text primary keys.
  for (auto& r : query(c,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY name"))
    got_tables.push_back(r[0]);
  for (auto& r : query(c,
                       "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                       "ORDER BY name"))
    got_indexes.push_back(r[0]);
  std::vector<std::string> names_t, names_i;
  for (auto& [n, _] : want_tables) names_t.push_back(n);
  for (auto& [n, _] : want_indexes) names_i.push_back(n);
  // Whole lists are compared, so a surplus table or index fails the test just as a missing one
  // does.
  EXPECT_EQ(got_tables, names_t);
  EXPECT_EQ(got_indexes, names_i);
  EXPECT_TRUE(query(c, "SELECT 1 FROM sqlite_master WHERE type IN ('view', 'trigger')").empty());

  for (const auto& t : expected_tables()) {
    SCOPED_TRACE(t.name);
    auto info = query(c, "PRAGMA table_info(" + t.name + ")");
    // Has to be an assertion that stops, because the loop below indexes t.cols by the number of
    // columns found. It leaves the whole function, so the remaining tables and the indexes are
    // then not checked.
    ASSERT_EQ(info.size(), t.cols.size());
    for (std::size_t i = 0; i < info.size(); ++i) {
      const Col& w = t.cols[i];
      // The order is that of a table_info row: position, name, type, NOT NULL flag, default, key
      // place. For title in project this gives "1", "title", "TEXT", "1", "<null>", "0".
      std::vector<std::string> want = {
          std::to_string(i),   w.name, w.type, std::to_string(w.notnull), w.dflt.empty() ? "<null>" : w.dflt,
          std::to_string(w.pk)};
      EXPECT_EQ(info[i], want);
    }
    // AUTOINCREMENT and table constraints do not appear in table_info, so they are looked for in
    // the stored CREATE TABLE text.
    std::string sql =
        one(c, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '" + t.name + "'");
    EXPECT_EQ(sql.find("AUTOINCREMENT") != std::string::npos, t.autoincrement);
    // The tables declare no foreign key, uniqueness or check constraint. The search covers the
    // complete stored text, so a column name or SQL comment containing one of these words in
    // capitals would fail here too.
    EXPECT_EQ(sql.find("FOREIGN") == std::string::npos && sql.find("UNIQUE") == std::string::npos &&
                  sql.find("CHECK") == std::string::npos,
              true);
  }
  for (const auto& ix : expected_indexes()) {
    SCOPED_TRACE(ix.name);
    EXPECT_EQ(one(c, "SELECT tbl_name FROM sqlite_master WHERE name = '" + ix.name + "'"), ix.table);
    std::vector<std::string> keys;
    // An index_xinfo row holds the rank, column number, name, descending flag, collation and key
    // flag. Entry 3 is thus the direction and entry 5 tells keys from the appended rowid.
    // idx_mcp_audit_id gives the single key "id DESC".
    for (auto& r : query(c, "PRAGMA index_xinfo(" + ix.name + ")")) {
      if (r[5] != "1") continue;  // key columns only, not the implied rowid
      keys.push_back(r[3] == "1" ? r[2] + " DESC" : r[2]);
    }
    EXPECT_EQ(keys, ix.keys);
  }
}

// Takes an empty file through the complete migration and checks the log, the schema and the rows
// that remain, in that order.
TEST_F(SchemaTest, NewDatabaseRunsEveryStepAndEndsWithTheSeededRows) {
  std::vector<std::pair<std::string, std::string>> log;
  set_log_sink([&](LogLevel level, std::string_view target, std::string_view msg) {
    EXPECT_EQ(level, LogLevel::Info);
    log.emplace_back(std::string(target), std::string(msg));
  });
  auto r = migrate_schema(*conn_);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*read_schema_version(*conn_), 29);

  // The 29 steps from version 0 to 29 log one line each and the closing line makes 30. The size is
  // asserted because the entries are indexed below.
  ASSERT_EQ(log.size(), 30u);
  for (int s = 0; s < 29; ++s) {
    EXPECT_EQ(log[s].first, "tessaly_zoriv_lib::database::schema");
    EXPECT_EQ(log[s].second, migration_step_title(s));
    EXPECT_TRUE(log[s].second.starts_with(fmt::format("数据库迁移: v{} -> v{}", s, s + 1))) << log[s].second;
  }
  EXPECT_EQ(log[29].second, "数据库迁移完成, 当前版本: 29");

  expect_final_schema(*conn_);
  EXPECT_EQ(query(*conn_, "SELECT key, value, deleted_at FROM app_config ORDER BY key"),
            (Rows{{"language", "zh-CN", "<null>"},
                  {"sidebar_collapsed", "false", "<null>"},
                  {"theme", "light", "<null>"}}));
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM api_provider"), "0");
  // The table is empty, yet its sequence stands at 6: earlier steps inserted six providers and
  // step seven deleted them again, as they had no key. Ids are not reused, so the first provider
  // of a user gets 7 and not 1.
  EXPECT_EQ(one(*conn_, "SELECT seq FROM sqlite_sequence WHERE name = 'api_provider'"), "6");
  for (const char* t :
       {"project", "chapter", "character", "worldbuilding", "timeline", "chapter_version", "mcp_token",
        "mcp_audit", "storyboard_shot", "media_task", "film_task", "material_library"})
    EXPECT_EQ(one(*conn_, std::string("SELECT count(*) FROM ") + t), "0") << t;
  ASSERT_TRUE(conn_->exec("INSERT INTO api_provider (name) VALUES ('mine')").has_value());
  EXPECT_EQ(conn_->last_insert_rowid(), 7);
  // The time defaults produce local "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(one(*conn_, "SELECT length(created_at) FROM api_provider"), "19");
}

// Migrating at the current version must be repeatable at each start: no step, the same schema
// objects, and no second set of seeded settings.
TEST_F(SchemaTest, CurrentDatabaseRunsNoStepAndLogsTheFinalLine) {
  migrate_to(29);
  auto before = one(*conn_, "SELECT group_concat(name) FROM sqlite_master");
  std::vector<std::string> log;
  set_log_sink([&](LogLevel, std::string_view, std::string_view msg) { log.emplace_back(msg); });
  ASSERT_TRUE(migrate_schema(*conn_).has_value());
  // Comparing the complete list also proves that no step line was written before the final one.
  EXPECT_EQ(log, std::vector<std::string>{"数据库迁移完成, 当前版本: 29"});
  EXPECT_EQ(one(*conn_, "SELECT group_concat(name) FROM sqlite_master"), before);
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM app_config"), "3");
}

// A file written by a program that predates the read indexes (or whose indexes were dropped) gets them back
// at the next open, without a version change, and the works' totals and the chapter heads are then read
// from them alone, never from the rows that hold the chapters' text.
TEST_F(SchemaTest, ReadIndexesMissingFromACurrentFileAreCreatedAtOpen) {
  migrate_to(29);
  ASSERT_TRUE(conn_
                  ->exec("DROP INDEX idx_chapter_heads; DROP INDEX idx_chapter_totals; DROP INDEX "
                         "idx_chapter_version_heads")
                  .has_value());
  // The stored version is already 29, so no step is due. The indexes have to come back through
  // work that migrate_schema does apart from the steps.
  ASSERT_TRUE(migrate_schema(*conn_).has_value());
  EXPECT_EQ(*read_schema_version(*conn_), 29);
  expect_final_schema(*conn_);

  // Joins the detail column, entry 3 of each EXPLAIN QUERY PLAN row. SQLite writes "COVERING
  // INDEX" there only when the query takes all its columns from the index without visiting the
  // table.
  const auto plan = [&](const std::string& sql) {
    std::string details;
    for (auto& r : query(*conn_, "EXPLAIN QUERY PLAN " + sql)) details += r[3] + "\n";
    return details;
  };
  EXPECT_NE(plan("SELECT COALESCE(SUM(word_count), 0), COUNT(*) FROM chapter WHERE project_id = 1 AND "
                 "deleted_at IS NULL")
                .find("COVERING INDEX idx_chapter_totals"),
            std::string::npos);
  // The selected columns are exactly those the index holds. Selecting one more that is not in it,
  // such as content, would send the query back to the table rows and fail this check.
  EXPECT_NE(
      plan("SELECT id, project_id, volume, title, word_count, order_index, outline, summary, created_at, "
           "updated_at FROM chapter WHERE project_id = 1 AND deleted_at IS NULL ORDER BY order_index, id")
          .find("COVERING INDEX idx_chapter_heads"),
      std::string::npos);
  // A chapter's version list, newest first, without the versions' texts.
  EXPECT_NE(plan("SELECT id, chapter_id, title, word_count, source, created_at FROM chapter_version WHERE "
                 "chapter_id = 1 ORDER BY id DESC")
                .find("COVERING INDEX idx_chapter_version_heads"),
            std::string::npos);
}

// Covers the first version above the supported one, one far above it, and a negative one, which
// has its own message.
TEST_F(SchemaTest, UnsupportedVersionsAreRefusedAndTheFileIsUnchanged) {
  struct Case {
    int version;
    std::string text;
  };
  const std::vector<Case> cases = {
      {30, "数据库版本(30)高于应用支持的版本(29), 请升级应用"},
      {1000, "数据库版本(1000)高于应用支持的版本(29), 请升级应用"},
      {-1, "未知的数据库版本: -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    conn_.reset();
    fs::remove(dir_ / "app.db");
    conn_ = open_db();
    // Gives the file a table of its own, so the byte comparison runs over a database with content.
    exec("CREATE TABLE keep (x)");
    ASSERT_TRUE(write_schema_version(*conn_, c.version).has_value());
    // Closed before reading, both here and after the refused migration, so that the two byte
    // strings come from a file without an open connection. Writes made while closing would be
    // noticed as well.
    conn_.reset();
    const std::string bytes = read_bytes(dir_ / "app.db");

    conn_ = open_db();
    EXPECT_EQ(*read_schema_version(*conn_), c.version);
    auto r = migrate_schema(*conn_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::Custom);
    EXPECT_EQ(r.error().display(), c.text);
    conn_.reset();
    EXPECT_EQ(read_bytes(dir_ / "app.db"), bytes);
    conn_ = open_db();
  }
}

// Each stop lies before the steps that add the columns under test, so the rows exist first and
// must receive the defaults through those steps. Rows inserted after the last step would prove
// nothing about this.
TEST_F(SchemaTest, OldDatabasesWithRowsGetTheDefaultsOfAddedColumns) {
  // Version 9: work, chapter, provider, character and setting rows exist before most columns were added.
  migrate_to(9);
  exec("INSERT INTO app_config (key, value) VALUES ('onboarded', 'true')");
  exec("INSERT INTO project (title) VALUES ('旧作')");
  exec("INSERT INTO chapter (project_id, title, content) VALUES (1, '第一章', '正文')");
  exec("INSERT INTO api_provider (name, api_key_enc) VALUES ('自建', 'sealed')");
  exec("INSERT INTO character (project_id, name) VALUES (1, '林晚')");
  exec("INSERT INTO timeline (project_id, event) VALUES (1, '开端')");
  // Version 19: a shot exists before its later columns.
  migrate_to(19);
  exec("INSERT INTO storyboard_shot (project_id, chapter_id, action) VALUES (1, 1, '推门')");
  // Version 27: a material exists before visual_kind.
  migrate_to(27);
  exec("INSERT INTO material_library (file_path) VALUES ('materials/a.mp4')");
  migrate_to(29);

  // Four separate runs with data in between must end at the same schema as a single run over an
  // empty file.
  expect_final_schema(*conn_);
  // typeof shows that the default was stored as a real number. Compared as text alone, a string
  // '0.2' would look the same.
  EXPECT_EQ(query(*conn_,
                  "SELECT title, art_style, style_prompt, bgm_path, bgm_volume, typeof(bgm_volume), "
                  "content_type, style_sample FROM project"),
            (Rows{{"旧作", "", "", "<null>", "0.2", "real", "novel", ""}}));
  EXPECT_EQ(query(*conn_, "SELECT content, summary FROM chapter"), (Rows{{"正文", ""}}));
  EXPECT_EQ(query(*conn_, "SELECT name, api_key_enc, kind, extra FROM api_provider"),
            (Rows{{"自建", "sealed", "chat", "{}"}}));
  EXPECT_EQ(query(*conn_, "SELECT name, image_prompt, voice_id, voice_style FROM character"),
            (Rows{{"林晚", "", "", ""}}));
  EXPECT_EQ(query(*conn_,
                  "SELECT action, emotion, camera, speaker, angle, composition, lens, lighting, "
                  "visual_kind FROM storyboard_shot"),
            (Rows{{"推门", "", "", "", "", "", "", "", ""}}));
  EXPECT_EQ(query(*conn_, "SELECT file_path, visual_kind FROM material_library"),
            (Rows{{"materials/a.mp4", ""}}));
  EXPECT_EQ(query(*conn_, "SELECT value, deleted_at FROM app_config WHERE key = 'onboarded'"),
            (Rows{{"true", "<null>"}}));
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM timeline"), "1");
}

// The changed theme has to survive: a step that seeded the settings again would show up as the
// value "light" or as a count other than 3. The added deleted_at must be NULL, the state of a row
// that is not deleted.
TEST_F(SchemaTest, AppConfigRowsFromBeforeSoftDeleteStayLive) {
  migrate_to(1);
  exec("UPDATE app_config SET value = 'dark' WHERE key = 'theme'");
  migrate_to(29);
  EXPECT_EQ(query(*conn_, "SELECT value, deleted_at FROM app_config WHERE key = 'theme'"),
            (Rows{{"dark", "<null>"}}));
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM app_config"), "3");
}

TEST_F(SchemaTest, SeededProvidersOfStepSixAreGuardedByName) {
  // Step n leads from version n to n + 1. Stopping at 6 and then going to 7 therefore runs step
  // six alone, with the user's row inserted just before it.
  migrate_to(6);
  EXPECT_EQ(query(*conn_, "SELECT id, name, is_default, enabled FROM api_provider ORDER BY id"),
            (Rows{{"1", "DeepSeek", "1", "0"}, {"2", "通义千问 Qwen", "0", "0"}}));
  exec(
      "INSERT INTO api_provider (name, endpoint, model, api_key_enc) VALUES ('OpenAI', 'https://relay/v1', "
      "'gpt-4o', 'sealed')");
  migrate_to(7);
  EXPECT_EQ(query(*conn_, "SELECT name, endpoint FROM api_provider WHERE name = 'OpenAI'"),
            (Rows{{"OpenAI", "https://relay/v1"}}));
  // Two providers were there from before, the user added one, and the step adds the three whose
  // names are not yet taken, which makes 6.
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM api_provider"), "6");
  // No row was enabled before the step, so DeepSeek becomes the enabled one.
  EXPECT_EQ(one(*conn_, "SELECT enabled FROM api_provider WHERE name = 'DeepSeek'"), "1");
  for (auto& r : query(*conn_, "SELECT endpoint FROM api_provider")) {
    EXPECT_TRUE(r[0].starts_with("https://")) << r[0];
  }
}

// The counterpart of the case above: a provider the user has enabled stays the only enabled one,
// since the step enables its default only if no other row is enabled.
TEST_F(SchemaTest, StepSixLeavesDeepSeekDisabledWhenAnotherProviderIsEnabled) {
  migrate_to(6);
  exec("UPDATE api_provider SET enabled = 1 WHERE name = '通义千问 Qwen'");
  migrate_to(7);
  EXPECT_EQ(one(*conn_, "SELECT enabled FROM api_provider WHERE name = 'DeepSeek'"), "0");
  EXPECT_EQ(one(*conn_, "SELECT count(*) FROM api_provider WHERE enabled = 1"), "1");
}

TEST_F(SchemaTest, StepSevenKeepsOnlyProvidersWithAKeyOrAnotherName) {
  migrate_to(7);
  exec("UPDATE api_provider SET api_key_enc = 'sealed' WHERE name = 'DeepSeek'");
  exec("INSERT INTO api_provider (name) VALUES ('OpenAI')");    // user row under a seeded name, no key
  exec("INSERT INTO api_provider (name) VALUES ('我的中转')");  // other name, no key
  migrate_to(8);
  // Ids 1 to 6 come from the earlier steps, so the two inserted rows are 7 and 8. Row 1 stays for
  // its key and row 8 for its name. Row 7 has neither and goes, even though a user entered it.
  EXPECT_EQ(query(*conn_, "SELECT id, name, api_key_enc FROM api_provider ORDER BY id"),
            (Rows{{"1", "DeepSeek", "sealed"}, {"8", "我的中转", "<null>"}}));
}

TEST_F(SchemaTest, InterruptedStepIsRolledBackAndRunsWholeNextTime) {
  // Steps whose later statements would fail (duplicate column) or duplicate rows if the first stayed applied.
  for (int step : {0, 4, 12, 23, 25, 27}) {
    SCOPED_TRACE(step);
    conn_.reset();
    fs::remove(dir_ / "app.db");
    conn_ = open_db();
    migrate_to(step);
    // The stored SQL is part of the snapshot because ALTER TABLE ADD COLUMN rewrites it. Comparing
    // names alone would miss a column left behind by the interrupted step.
    const auto before = query(*conn_, "SELECT type, name, sql FROM sqlite_master ORDER BY name");

    MigrateOptions o;
    // The hook runs after a statement has been applied and can fail the step. Failing at index 0
    // leaves exactly one statement in place that the rollback has to undo.
    o.after_statement = [&](int s, std::size_t i) -> Status {
      if (s == step && i == 0) return fail(AppError::database("disk I/O error", 10));
      return {};
    };
    auto r = migrate_schema(*conn_, o);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "数据库错误: disk I/O error");
    // The version must go back together with the schema. If it had moved on, the next start would
    // skip the rest of the step.
    EXPECT_EQ(*read_schema_version(*conn_), step);
    EXPECT_EQ(query(*conn_, "SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);

    // The next start runs the step from its first statement and finishes cleanly.
    conn_.reset();
    conn_ = open_db();
    auto again = migrate_schema(*conn_);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(*read_schema_version(*conn_), 29);
    expect_final_schema(*conn_);
    // Providers inserted twice would leave no rows at the end, since step seven removes them, but
    // they would push the sequence past 6. Settings inserted twice would change the count.
    EXPECT_EQ(one(*conn_, "SELECT seq FROM sqlite_sequence WHERE name = 'api_provider'"), "6");
    EXPECT_EQ(one(*conn_, "SELECT count(*) FROM app_config"), "3");
  }
}

TEST_F(SchemaTest, FailingStatementStopsTheRunnerAtItsVersion) {
  migrate_to(12);
  // A column the step is about to add already exists: SQLite's duplicate-column error, nothing of step 12
  // kept.
  exec("ALTER TABLE project ADD COLUMN art_style TEXT NOT NULL DEFAULT ''");
  auto r = migrate_schema(*conn_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Database);
  EXPECT_TRUE(r.error().display().starts_with("数据库错误: ")) << r.error().display();
  EXPECT_NE(r.error().display().find("duplicate column name: art_style"), std::string::npos);
  EXPECT_EQ(*read_schema_version(*conn_), 12);
  // The table is absent at version 12, so neither the failed step nor a later one may have left it
  // behind.
  EXPECT_TRUE(query(*conn_, "SELECT 1 FROM sqlite_master WHERE name = 'storyboard_shot'").empty());
}

}  // namespace
}  // namespace tz::db
