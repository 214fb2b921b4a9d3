// The database schema and the migration runner that brings any earlier "app.db" up to the current version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "database/sqlite.hpp"

namespace tz::db {

inline constexpr std::int32_t kSchemaVersion = 29;
inline constexpr const char* kSchemaLogTarget = "tessaly_zoriv_lib::database::schema";

// The pragma user_version (0 in a new file).
Result<std::int32_t> read_schema_version(Connection& conn);
Status write_schema_version(Connection& conn, std::int32_t version);

// Refuses a version this program cannot migrate (newer than kSchemaVersion, or negative) without writing
// anything. Start-up calls it before switching the journal mode, which would rewrite the file header.
Status check_schema_version(std::int32_t version);

// Called after each statement of a step has run (step number, 0-based statement index); a failure aborts the
// step as if that statement had failed. Lets tests interrupt a step part-way.
using MigrationStepHook = std::function<Status(int step, std::size_t statement)>;

struct MigrateOptions {
  // Stop once this version is reached (tests build databases of earlier versions with it).
  std::int32_t target = kSchemaVersion;
  MigrationStepHook after_statement;
};

// Brings the database to kSchemaVersion. Each step and its version write commit together, so a step that
// fails part-way leaves nothing behind and runs whole at the next start.
Status migrate_schema(Connection& conn);
Status migrate_schema(Connection& conn, const MigrateOptions& options);

// The indexes that only speed up reads, created when missing (migrate_schema does so once the database is at
// kSchemaVersion): they change no version and no row.
Status ensure_read_indexes(Connection& conn);

// Log title and statements of step `step` (0 to kSchemaVersion - 1).
const std::string& migration_step_title(int step);
const std::vector<std::string>& migration_step_statements(int step);

}  // namespace tz::db
