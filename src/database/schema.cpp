/*
 * Brings a database from its stored version to the wanted one by running an ordered list of SQL
 * steps. The version lives in SQLite's user_version, and the step at position n leads from version
 * n to n + 1, so the position in the list is the step's identity. migrate_schema reads the
 * version, runs one step in a transaction through run_step, which ends by writing the new version,
 * then reads the version again and repeats. Once the newest version is reached it also creates
 * read indexes that are not part of the numbering.
 */
#include "database/schema.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shared/log.hpp"

namespace tz::db {

namespace {

// A step carries no number of its own; its index in the list is the version it starts from. The
// title is for the log, and the statements run one by one in the order given.
struct Step {
  std::string title;
  std::vector<std::string> statements;
};

// The default is evaluated at each insert and stores local time as text. It appears only in CREATE
// TABLE: SQLite refuses a parenthesised default on a column added to a table that has rows.
#define TZ_LOCAL_NOW "TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))"
// AUTOINCREMENT keeps SQLite from giving the id of a deleted row to a new one, so an id remembered
// in another table cannot come to mean a different record.
#define TZ_ID "id INTEGER PRIMARY KEY AUTOINCREMENT"

// Names of the providers that early versions seeded; step 7 drops those that never got a key.
#define TZ_SEEDED_PROVIDER_NAMES \
  "'DeepSeek', '通义千问 Qwen', '月之暗面 Kimi', '智谱 GLM', '硅基流动 SiliconFlow', 'OpenAI'"

// The name serves both as the inserted value and as the guard, so an existing provider of that
// name is left untouched. The arguments are pasted between single quotes and must not contain one
// themselves. Columns not named take their defaults: disabled, not default, no key.
std::string insert_provider_if_absent(const char* name, const char* endpoint, const char* model) {
  return fmt::format(
      "INSERT INTO api_provider (name, endpoint, model) SELECT '{0}', '{1}', '{2}' "
      "WHERE NOT EXISTS (SELECT 1 FROM api_provider WHERE name = '{0}')",
      name, endpoint, model);
}

// New steps go at the end. Inserting, removing or reordering one would shift the positions, and
// databases already numbered would skip or repeat work. Editing an old step reaches only databases
// that have not passed it yet. A statement may use just the tables and columns that earlier steps,
// or earlier statements of its own step, have made.
std::vector<Step> build_steps() {
  std::vector<Step> s;
  // A new database starts here. IF NOT EXISTS and INSERT OR IGNORE also let the step run over a
  // version 0 file that already holds the table, without overwriting settings stored in it.
  s.push_back({"数据库迁移: v0 -> v1",
               {"CREATE TABLE IF NOT EXISTS app_config (\n"
                "  key TEXT PRIMARY KEY,\n"
                "  value TEXT NOT NULL,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW "\n"
                ")",
                "INSERT OR IGNORE INTO app_config (key, value) VALUES ('theme', 'light')",
                "INSERT OR IGNORE INTO app_config (key, value) VALUES ('language', 'zh-CN')",
                "INSERT OR IGNORE INTO app_config (key, value) VALUES ('sidebar_collapsed', 'false')"}});
  // ADD COLUMN has no IF NOT EXISTS form and fails when the column is there, so a step like this
  // must not run twice. The NULL default leaves existing rows as not deleted.
  s.push_back({"数据库迁移: v1 -> v2（软删除支持）",
               {"ALTER TABLE app_config ADD COLUMN deleted_at TEXT DEFAULT NULL"}});
  s.push_back({"数据库迁移: v2 -> v3（小说工程表 project）",
               {"CREATE TABLE IF NOT EXISTS project (\n"
                "  " TZ_ID ",\n"
                "  title TEXT NOT NULL,\n"
                "  genre TEXT NOT NULL DEFAULT '',\n"
                "  summary TEXT NOT NULL DEFAULT '',\n"
                "  word_goal INTEGER NOT NULL DEFAULT 0,\n"
                "  status TEXT NOT NULL DEFAULT '草稿',\n"
                "  cover_path TEXT DEFAULT NULL,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW ",\n"
                "  deleted_at TEXT DEFAULT NULL\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_project_deleted ON project (deleted_at)"}});
  // project_id is a plain integer without a foreign key: the database neither refuses an unknown
  // project nor removes the chapters along with one. With project_id and deleted_at fixed, the
  // index hands out rows already sorted by order_index.
  s.push_back(
      {"数据库迁移: v3 -> v4（章节表 chapter）",
       {"CREATE TABLE IF NOT EXISTS chapter (\n"
        "  " TZ_ID ",\n"
        "  project_id INTEGER NOT NULL,\n"
        "  volume TEXT NOT NULL DEFAULT '',\n"
        "  title TEXT NOT NULL,\n"
        "  content TEXT NOT NULL DEFAULT '',\n"
        "  word_count INTEGER NOT NULL DEFAULT 0,\n"
        "  order_index INTEGER NOT NULL DEFAULT 0,\n"
        "  outline TEXT NOT NULL DEFAULT '',\n"
        "  created_at " TZ_LOCAL_NOW ",\n"
        "  updated_at " TZ_LOCAL_NOW ",\n"
        "  deleted_at TEXT DEFAULT NULL\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_chapter_project ON chapter (project_id, deleted_at, order_index)"}});
  // The two seeded rows have no key and neither is enabled, though the first is the default. Steps
  // 6 and 7 find these rows again by name.
  s.push_back({"数据库迁移: v4 -> v5（AI 供应商表 api_provider）",
               {"CREATE TABLE IF NOT EXISTS api_provider (\n"
                "  " TZ_ID ",\n"
                "  name TEXT NOT NULL,\n"
                "  endpoint TEXT NOT NULL DEFAULT '',\n"
                "  model TEXT NOT NULL DEFAULT '',\n"
                "  api_key_enc TEXT DEFAULT NULL,\n"
                "  enabled INTEGER NOT NULL DEFAULT 0,\n"
                "  is_default INTEGER NOT NULL DEFAULT 0,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW "\n"
                ")",
                "INSERT INTO api_provider (name, endpoint, model, api_key_enc, is_default, enabled) "
                "VALUES ('DeepSeek', 'https://api.deepseek.com', 'deepseek-chat', NULL, 1, 0)",
                "INSERT INTO api_provider (name, endpoint, model, api_key_enc, is_default, enabled) "
                "VALUES ('通义千问 Qwen', 'https://dashscope.aliyuncs.com/compatible-mode/v1', 'qwen-max', "
                "NULL, 0, 0)"}});
  // traits defaults to the text of an empty JSON array, so an unset value still parses as a list.
  // A timeline's time_label is free text and gives no order; the order comes from order_index,
  // which therefore closes its index.
  s.push_back(
      {"数据库迁移: v5 -> v6（Story Bible：character/worldbuilding/timeline）",
       {"CREATE TABLE IF NOT EXISTS character (\n"
        "  " TZ_ID ",\n"
        "  project_id INTEGER NOT NULL,\n"
        "  name TEXT NOT NULL,\n"
        "  role TEXT NOT NULL DEFAULT '',\n"
        "  one_liner TEXT NOT NULL DEFAULT '',\n"
        "  appearance TEXT NOT NULL DEFAULT '',\n"
        "  personality TEXT NOT NULL DEFAULT '',\n"
        "  relations TEXT NOT NULL DEFAULT '',\n"
        "  traits TEXT NOT NULL DEFAULT '[]',\n"
        "  notes TEXT NOT NULL DEFAULT '',\n"
        "  ref_image_path TEXT DEFAULT NULL,\n"
        "  seed TEXT DEFAULT NULL,\n"
        "  lora_tag TEXT DEFAULT NULL,\n"
        "  created_at " TZ_LOCAL_NOW ",\n"
        "  updated_at " TZ_LOCAL_NOW ",\n"
        "  deleted_at TEXT DEFAULT NULL\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_character_project ON character (project_id, deleted_at)",
        "CREATE TABLE IF NOT EXISTS worldbuilding (\n"
        "  " TZ_ID ",\n"
        "  project_id INTEGER NOT NULL,\n"
        "  category TEXT NOT NULL DEFAULT '设定',\n"
        "  term TEXT NOT NULL,\n"
        "  description TEXT NOT NULL DEFAULT '',\n"
        "  created_at " TZ_LOCAL_NOW ",\n"
        "  updated_at " TZ_LOCAL_NOW ",\n"
        "  deleted_at TEXT DEFAULT NULL\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_worldbuilding_project ON worldbuilding (project_id, deleted_at)",
        "CREATE TABLE IF NOT EXISTS timeline (\n"
        "  " TZ_ID ",\n"
        "  project_id INTEGER NOT NULL,\n"
        "  time_label TEXT NOT NULL DEFAULT '',\n"
        "  event TEXT NOT NULL,\n"
        "  related_chapter_id INTEGER DEFAULT NULL,\n"
        "  order_index INTEGER NOT NULL DEFAULT 0,\n"
        "  created_at " TZ_LOCAL_NOW ",\n"
        "  updated_at " TZ_LOCAL_NOW ",\n"
        "  deleted_at TEXT DEFAULT NULL\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_timeline_project ON timeline (project_id, deleted_at, "
        "order_index)"}});
  // The seeded default is switched on only when no provider is enabled: if the user has already
  // enabled another one, that choice stays. At this point the table has no kind column, so the
  // test spans all providers.
  s.push_back({"数据库迁移: v6 -> v7（预置更多 AI 供应商 + 默认启用 DeepSeek）",
               {insert_provider_if_absent("月之暗面 Kimi", "https://api.moonshot.cn/v1", "moonshot-v1-8k"),
                insert_provider_if_absent("智谱 GLM", "https://open.bigmodel.cn/api/paas/v4", "glm-4-flash"),
                insert_provider_if_absent("硅基流动 SiliconFlow", "https://api.siliconflow.cn/v1",
                                          "deepseek-ai/DeepSeek-V3"),
                insert_provider_if_absent("OpenAI", "https://api.openai.com/v1", "gpt-4o-mini"),
                "UPDATE api_provider SET enabled = 1 WHERE name = 'DeepSeek' "
                "AND NOT EXISTS (SELECT 1 FROM api_provider WHERE enabled = 1)"}});
  // Both conditions must hold, so a seeded provider with a key survives, and so does one without a
  // key under another name. On a new database the two rows of step 4 and the four of step 6 all
  // lack a key and are removed, which leaves the table empty until a provider is added.
  s.push_back(
      {"数据库迁移: v7 -> v8（清理从未配置 Key 的预置供应商，改为按需添加）",
       {"DELETE FROM api_provider WHERE api_key_enc IS NULL AND name IN (" TZ_SEEDED_PROVIDER_NAMES ")"}});
  // Snapshots have a creation time but no updated_at or deleted_at. The index ends in id, so the
  // versions of one chapter come out in the order they were inserted.
  s.push_back(
      {"数据库迁移: v8 -> v9（章节版本快照表 chapter_version）",
       {"CREATE TABLE IF NOT EXISTS chapter_version (\n"
        "  " TZ_ID ",\n"
        "  chapter_id INTEGER NOT NULL,\n"
        "  title TEXT NOT NULL DEFAULT '',\n"
        "  content TEXT NOT NULL DEFAULT '',\n"
        "  word_count INTEGER NOT NULL DEFAULT 0,\n"
        "  source TEXT NOT NULL DEFAULT 'manual',\n"
        "  created_at " TZ_LOCAL_NOW "\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_chapter_version_chapter ON chapter_version (chapter_id, id)"}});
  // SQLite accepts a NOT NULL column on an existing table only with a non-null default; rows
  // already there then read as an empty string. The later NOT NULL additions rely on the same
  // rule.
  s.push_back({"数据库迁移: v9 -> v10（章节摘要 summary）",
               {"ALTER TABLE chapter ADD COLUMN summary TEXT NOT NULL DEFAULT ''"}});
  // The key is text, so the writer has to supply the id; no number is assigned. The table has a
  // column for a hash and none for the token itself, and the index covers a lookup by that hash
  // together with the revoked flag.
  s.push_back({"数据库迁移: v10 -> v11（MCP 接入令牌表 mcp_token）",
               {"CREATE TABLE IF NOT EXISTS mcp_token (\n"
                "  id TEXT PRIMARY KEY,\n"
                "  name TEXT NOT NULL,\n"
                "  token_hash TEXT NOT NULL,\n"
                "  read_only INTEGER NOT NULL DEFAULT 0,\n"
                "  project_ids TEXT DEFAULT NULL,\n"
                "  revoked INTEGER NOT NULL DEFAULT 0,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  last_used_at TEXT DEFAULT NULL\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_mcp_token_hash ON mcp_token (token_hash, revoked)"}});
  // source, tool and ok have no default, so an insert that leaves one of them out fails.
  s.push_back({"数据库迁移: v11 -> v12（MCP 调用审计表 mcp_audit）",
               {"CREATE TABLE IF NOT EXISTS mcp_audit (\n"
                "  " TZ_ID ",\n"
                "  source TEXT NOT NULL,\n"
                "  tool TEXT NOT NULL,\n"
                "  args TEXT NOT NULL DEFAULT '',\n"
                "  ok INTEGER NOT NULL,\n"
                "  kind TEXT DEFAULT NULL,\n"
                "  created_at " TZ_LOCAL_NOW "\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_mcp_audit_id ON mcp_audit (id DESC)"}});
  // A shot stores its project as well as its chapter, but the index serves reading by chapter.
  // Sorting follows order_index, which is kept apart from shot_no. The same step extends two older
  // tables, so all three changes arrive together or not at all.
  s.push_back(
      {"数据库迁移: v12 -> v13（漫剧化分镜表 storyboard_shot + 角色出图提示词 + 作品画风令牌）",
       {"CREATE TABLE IF NOT EXISTS storyboard_shot (\n"
        "  " TZ_ID ",\n"
        "  project_id INTEGER NOT NULL,\n"
        "  chapter_id INTEGER NOT NULL,\n"
        "  shot_no INTEGER NOT NULL DEFAULT 0,\n"
        "  order_index INTEGER NOT NULL DEFAULT 0,\n"
        "  scene TEXT NOT NULL DEFAULT '',\n"
        "  shot_type TEXT NOT NULL DEFAULT '',\n"
        "  characters TEXT NOT NULL DEFAULT '[]',\n"
        "  action TEXT NOT NULL DEFAULT '',\n"
        "  dialogue TEXT NOT NULL DEFAULT '',\n"
        "  narration TEXT NOT NULL DEFAULT '',\n"
        "  image_prompt TEXT NOT NULL DEFAULT '',\n"
        "  negative_prompt TEXT NOT NULL DEFAULT '',\n"
        "  notes TEXT NOT NULL DEFAULT '',\n"
        "  image_path TEXT DEFAULT NULL,\n"
        "  status TEXT NOT NULL DEFAULT 'pending',\n"
        "  seed TEXT DEFAULT NULL,\n"
        "  created_at " TZ_LOCAL_NOW ",\n"
        "  updated_at " TZ_LOCAL_NOW ",\n"
        "  deleted_at TEXT DEFAULT NULL\n"
        ")",
        "CREATE INDEX IF NOT EXISTS idx_storyboard_chapter ON storyboard_shot (chapter_id, deleted_at, "
        "order_index)",
        "ALTER TABLE character ADD COLUMN image_prompt TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE project ADD COLUMN art_style TEXT NOT NULL DEFAULT ''"}});
  // Providers that exist at this point all become 'chat'. create_provider_row falls back to the
  // same word when no kind is given, so the two must stay equal.
  s.push_back({"数据库迁移: v13 -> v14（AI 供应商加类型 kind：chat/image/video）",
               {"ALTER TABLE api_provider ADD COLUMN kind TEXT NOT NULL DEFAULT 'chat'"}});
  // provider_id may be NULL, unlike shot_id and kind. One index finds the tasks of a shot by kind,
  // the other finds tasks by status across all shots.
  s.push_back({"数据库迁移: v14 -> v15（异步媒体任务表 media_task：图生视频/TTS）",
               {"CREATE TABLE IF NOT EXISTS media_task (\n"
                "  " TZ_ID ",\n"
                "  shot_id INTEGER NOT NULL,\n"
                "  kind TEXT NOT NULL,\n"
                "  provider_id INTEGER,\n"
                "  external_task_id TEXT DEFAULT NULL,\n"
                "  status TEXT NOT NULL DEFAULT 'pending',\n"
                "  result_path TEXT DEFAULT NULL,\n"
                "  error TEXT DEFAULT NULL,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW "\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_media_task_shot ON media_task (shot_id, kind)",
                "CREATE INDEX IF NOT EXISTS idx_media_task_status ON media_task (status)"}});
  s.push_back({"数据库迁移: v15 -> v16（角色卡加配音音色 voice_id 预留字段）",
               {"ALTER TABLE character ADD COLUMN voice_id TEXT NOT NULL DEFAULT ''"}});
  s.push_back({"数据库迁移: v16 -> v17（成片任务表 film_task）",
               {"CREATE TABLE IF NOT EXISTS film_task (\n"
                "  " TZ_ID ",\n"
                "  project_id INTEGER NOT NULL,\n"
                "  chapter_id INTEGER NOT NULL,\n"
                "  status TEXT NOT NULL DEFAULT 'pending',\n"
                "  result_path TEXT DEFAULT NULL,\n"
                "  error TEXT DEFAULT NULL,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW "\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_film_task_chapter ON film_task (chapter_id)"}});
  // The default is an empty JSON object, the same text create_provider_row writes when no extra is
  // given.
  s.push_back({"数据库迁移: v17 -> v18（api_provider 加扩展配置 extra）",
               {"ALTER TABLE api_provider ADD COLUMN extra TEXT NOT NULL DEFAULT '{}'"}});
  s.push_back({"数据库迁移: v18 -> v19（storyboard_shot 加情感标签 emotion）",
               {"ALTER TABLE storyboard_shot ADD COLUMN emotion TEXT NOT NULL DEFAULT ''"}});
  s.push_back({"数据库迁移: v19 -> v20（project 加写作风格提示词 style_prompt）",
               {"ALTER TABLE project ADD COLUMN style_prompt TEXT NOT NULL DEFAULT ''"}});
  s.push_back({"数据库迁移: v20 -> v21（storyboard_shot 加运镜字段 camera）",
               {"ALTER TABLE storyboard_shot ADD COLUMN camera TEXT NOT NULL DEFAULT ''"}});
  s.push_back({"数据库迁移: v21 -> v22（角色卡加演绎风格 voice_style）",
               {"ALTER TABLE character ADD COLUMN voice_style TEXT NOT NULL DEFAULT ''"}});
  s.push_back({"数据库迁移: v22 -> v23（storyboard_shot 加说话人 speaker）",
               {"ALTER TABLE storyboard_shot ADD COLUMN speaker TEXT NOT NULL DEFAULT ''"}});
  // An existing project comes out with no music path and a volume of 0.2, so a volume alone does
  // not mean that music is set.
  s.push_back({"数据库迁移: v23 -> v24（project 加背景音乐 bgm_path / bgm_volume）",
               {"ALTER TABLE project ADD COLUMN bgm_path TEXT DEFAULT NULL",
                "ALTER TABLE project ADD COLUMN bgm_volume REAL NOT NULL DEFAULT 0.2"}});
  // Projects made before this step count as novels from here on.
  s.push_back({"数据库迁移: v24 -> v25（project 加内容类型 content_type）",
               {"ALTER TABLE project ADD COLUMN content_type TEXT NOT NULL DEFAULT 'novel'"}});
  // SQLite adds one column per ALTER TABLE, hence four statements for one step.
  s.push_back({"数据库迁移: v25 -> v26（storyboard_shot 加机位/构图/焦段/光线）",
               {"ALTER TABLE storyboard_shot ADD COLUMN angle TEXT NOT NULL DEFAULT ''",
                "ALTER TABLE storyboard_shot ADD COLUMN composition TEXT NOT NULL DEFAULT ''",
                "ALTER TABLE storyboard_shot ADD COLUMN lens TEXT NOT NULL DEFAULT ''",
                "ALTER TABLE storyboard_shot ADD COLUMN lighting TEXT NOT NULL DEFAULT ''"}});
  // duration and thumbnail have neither NOT NULL nor a default, so they read as NULL until they
  // are filled in.
  s.push_back({"数据库迁移: v26 -> v27（新建科普素材库 material_library）",
               {"CREATE TABLE IF NOT EXISTS material_library (\n"
                "  " TZ_ID ",\n"
                "  file_path TEXT NOT NULL,\n"
                "  kind TEXT NOT NULL DEFAULT 'video',\n"
                "  source TEXT NOT NULL DEFAULT 'private',\n"
                "  title TEXT NOT NULL DEFAULT '',\n"
                "  description TEXT NOT NULL DEFAULT '',\n"
                "  tags TEXT NOT NULL DEFAULT '[]',\n"
                "  keywords TEXT NOT NULL DEFAULT '',\n"
                "  duration REAL,\n"
                "  thumbnail TEXT,\n"
                "  created_at " TZ_LOCAL_NOW ",\n"
                "  updated_at " TZ_LOCAL_NOW ",\n"
                "  deleted_at TEXT DEFAULT NULL\n"
                ")",
                "CREATE INDEX IF NOT EXISTS idx_material_library_kind ON material_library (kind)"}});
  // The columns come first because an index on a column that does not exist yet would fail and
  // roll the step back.
  s.push_back(
      {"数据库迁移: v27 -> v28（storyboard_shot / material_library 加画面类型 visual_kind）",
       {"ALTER TABLE storyboard_shot ADD COLUMN visual_kind TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE material_library ADD COLUMN visual_kind TEXT NOT NULL DEFAULT ''",
        "CREATE INDEX IF NOT EXISTS idx_storyboard_shot_visual_kind ON storyboard_shot (visual_kind)",
        "CREATE INDEX IF NOT EXISTS idx_material_library_visual_kind ON material_library (visual_kind)"}});
  s.push_back({"数据库迁移: v28 -> v29（project 加文风样本 style_sample）",
               {"ALTER TABLE project ADD COLUMN style_sample TEXT NOT NULL DEFAULT ''"}});
  return s;
}

#undef TZ_LOCAL_NOW
#undef TZ_ID
#undef TZ_SEEDED_PROVIDER_NAMES

// Built on first use and kept until the program ends, so the references handed out by
// migration_step_title and migration_step_statements stay valid.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = build_steps();
  return all;
}

// Opens no transaction itself and relies on the caller's. The version is written last: step 7 runs
// its one statement, calls the hook with (7, 0), then stores 8. A failing statement or hook
// returns before that write, and the caller's transaction undoes what already ran.
Status run_step(Connection& conn, int step, const MigrationStepHook& hook) {
  // The index is not range-checked here; migrate_schema has looked up the title of the same step
  // through `at` beforehand.
  const auto& statements = steps()[static_cast<std::size_t>(step)].statements;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (auto r = conn.exec(statements[i]); !r) return r;
    if (hook) {
      if (auto r = hook(step, i); !r) return r;
    }
  }
  return write_schema_version(conn, step + 1);
}

}  // namespace

// SQLite reports 0 for a file in which user_version was never set, so a new database begins at
// step 0.
Result<std::int32_t> read_schema_version(Connection& conn) {
  auto v = conn.query_i64("PRAGMA user_version");
  if (!v) return fail(v.error());
  return static_cast<std::int32_t>(v->value_or(0));
}

// user_version is stored in the database file and follows its transactions, so a rollback in
// migrate_schema takes the number back together with the tables.
Status write_schema_version(Connection& conn, std::int32_t version) {
  // A pragma takes no bound parameters; the value is a plain integer.
  return conn.exec(fmt::format("PRAGMA user_version = {}", version));
}

// Accepts 0 to kSchemaVersion, both included. A higher number means that a newer program has
// written the file, and the message asks the user to upgrade.
Status check_schema_version(std::int32_t version) {
  if (version > kSchemaVersion) {
    return fail(AppError::custom(
        fmt::format("数据库版本({})高于应用支持的版本({}), 请升级应用", version, kSchemaVersion)));
  }
  if (version < 0) return fail(AppError::custom(fmt::format("未知的数据库版本: {}", version)));
  return {};
}

Status migrate_schema(Connection& conn) {
  return migrate_schema(conn, MigrateOptions{});
}

// Moves upwards only: at version 20 with a target of 12 the loop ends at once and no step runs.
// From 27 to 29 it runs steps 27 and 28, each in its own transaction, so a failure in the second
// leaves a valid database at 28 and the next call resumes there.
Status migrate_schema(Connection& conn, const MigrateOptions& options) {
  auto v = read_schema_version(conn);
  if (!v) return fail(v.error());
  std::int32_t version = *v;
  if (version > kSchemaVersion) return check_schema_version(version);
  // A target above the newest known version is cut down to it.
  const std::int32_t target = std::min(options.target, kSchemaVersion);
  for (;;) {
    // Checked before the version is used as a step index, so a negative number ends in an error
    // instead of reaching the list.
    if (auto ok = check_schema_version(version); !ok) return ok;
    if (version >= target) break;
    // Logged before the step runs, so the title of a step that then fails is in the log too.
    log_info(kSchemaLogTarget, migration_step_title(version));
    // The step and its version write commit together: an interrupted step is rolled back whole.
    auto done =
        conn.transaction([&]() -> Status { return run_step(conn, version, options.after_statement); });
    if (!done) return done;
    // The next round follows the number actually stored, not a counter, so the loop advances by
    // what was committed.
    auto next = read_schema_version(conn);
    if (!next) return fail(next.error());
    version = *next;
  }
  // The indexes name columns that come from several steps. A run that stops early may lack them:
  // at version 9 chapter has no summary yet, and creating its index would fail.
  if (version == kSchemaVersion) {
    if (auto ok = ensure_read_indexes(conn); !ok) return ok;
  }
  log_info(kSchemaLogTarget, fmt::format("数据库迁移完成, 当前版本: {}", version));
  return {};
}

// IF NOT EXISTS compares the name alone. A changed column list under an old name would not reach
// databases that already have that index, so it needs a new name. In the chapter index the filter
// columns come first, then order_index and id for sorting, then the columns carried along so that
// the table itself need not be read.
Status ensure_read_indexes(Connection& conn) {
  // Everything of a chapter but its text, in list order: the chapter list, the story context's earlier
  // chapters and the picks of the background jobs read it without walking any text. The works' totals have a
  // narrow one of their own, so a work list does not walk the heads (outlines and summaries) either.
  // Created when missing at every open; the schema version does not move, and an older program reading the
  // file simply has more indexes to keep up.
  return conn.exec(
      "CREATE INDEX IF NOT EXISTS idx_chapter_heads ON chapter (project_id, deleted_at, order_index, id, "
      "word_count, title, volume, outline, summary, created_at, updated_at);"
      "CREATE INDEX IF NOT EXISTS idx_chapter_totals ON chapter (project_id, deleted_at, word_count);"
      // A chapter's version list reads every column but the text: through this index it never reads a
      // version's text, however long the chapter.
      "CREATE INDEX IF NOT EXISTS idx_chapter_version_heads ON chapter_version (chapter_id, id, title, "
      "word_count, source, created_at)");
}

// An index outside the list, negative ones included since the cast makes them huge, throws
// std::out_of_range instead of returning an error.
const std::string& migration_step_title(int step) {
  return steps().at(static_cast<std::size_t>(step)).title;
}

// These are the very statements run_step executes, in the same order, so a position in this list
// equals the statement index passed to the hook.
const std::vector<std::string>& migration_step_statements(int step) {
  return steps().at(static_cast<std::size_t>(step)).statements;
}

}  // namespace tz::db
