// The position a row appended to a list gets: one past the largest position among the live rows of its
// parent (a work's chapters or timeline, a chapter's shots).
#pragma once

#include <cstdint>
#include <string_view>

#include "database/sqlite.hpp"
#include "shared/error.hpp"

namespace tz::db {

// The first of `count` positions after the live rows of `parent_id` in `table` (0 when it has none), read
// with the caller's hold of the lock. `table` and `parent_column` are the caller's fixed names. When the
// positions would pass the top of the 64-bit range the answer is InvalidInput, never a wrapped number.
Result<std::int64_t> next_order_index(Connection& conn, std::string_view table,
                                      std::string_view parent_column, std::int64_t parent_id,
                                      std::int64_t count = 1);

}  // namespace tz::db
