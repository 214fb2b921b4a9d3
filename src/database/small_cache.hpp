// A pass over a whole book's rows (a long listing, a large import) goes through the connection's page cache
// once. Held to a small size for the pass, the cache recycles a few pages instead of first growing by the
// book's size: fresh memory costs more than reading pages again, and a process that lists a book once would
// otherwise hold the book twice, once in the cache and once in the reply.
#pragma once

#include <cstdint>
#include <optional>

#include "database/sqlite.hpp"

namespace tz::db {

class SmallCache {
 public:
  // Sets the cache to `kib` KiB (about 2 MB unless given) for the life of this value; the size it had comes
  // back afterwards.
  explicit SmallCache(Connection& conn, std::int64_t kib = 2000);
  ~SmallCache();
  SmallCache(const SmallCache&) = delete;
  SmallCache& operator=(const SmallCache&) = delete;

  // Why the size could not be read or set; the pass may go on with the cache as it was.
  const std::optional<AppError>& error() const { return error_; }

 private:
  Connection& conn_;
  std::optional<std::int64_t> before_;
  std::optional<AppError> error_;
};

}  // namespace tz::db
