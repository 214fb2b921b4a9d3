#include "database/order_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace tz::db {

Result<std::int64_t> next_order_index(Connection& conn, std::string_view table,
                                      std::string_view parent_column, std::int64_t parent_id,
                                      std::int64_t count) {
  // The largest position is read as it is and the addition made here: in SQL, one past the largest
  // 64-bit integer turns into a floating-point number.
  auto st = conn.prepare(fmt::format("SELECT MAX(order_index) FROM {} WHERE {} = ?1 AND deleted_at IS NULL",
                                     table, parent_column));
  if (!st) return fail(st.error());
  st->bind(1, parent_id);
  auto has = st->step();
  if (!has) return fail(has.error());
  std::optional<std::int64_t> last;
  if (*has) {
    Row row(*st);
    last = row.opt_i64(0);
    if (auto s = row.status(); !s) return fail(s.error());
  }
  if (!last) return 0;
  count = std::max<std::int64_t>(count, 1);
  if (*last > std::numeric_limits<std::int64_t>::max() - count) {
    return fail(AppError::invalid_input(
        fmt::format("排序位置已到上限（现有最大位置 {}），无法在末尾再追加 {} 项", *last, count)));
  }
  return *last + 1;
}

}  // namespace tz::db
