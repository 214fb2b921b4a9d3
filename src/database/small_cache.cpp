/*
 * Shrinks a connection's page cache for one pass, then restores the earlier size.
 */
#include "database/small_cache.hpp"

#include <fmt/format.h>

namespace tz::db {

SmallCache::SmallCache(Connection& conn, std::int64_t kib) : conn_(conn) {
  auto size = conn_.query_i64("PRAGMA cache_size");
  if (!size) {
    error_ = std::move(size.error());
    return;
  }
  // SQLite reads a negative size as KiB, a positive one as pages.
  if (auto ok = conn_.exec(fmt::format("PRAGMA cache_size = {}", -kib)); !ok) {
    error_ = std::move(ok.error());
    return;
  }
  // Set last, so a failed read or resize leaves nothing to restore.
  before_ = size->value_or(-2000);
}

SmallCache::~SmallCache() {
  if (before_) (void)conn_.exec(fmt::format("PRAGMA cache_size = {}", *before_));
}

}  // namespace tz::db
