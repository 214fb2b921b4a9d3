#include "services/project/project_purge.hpp"

#include <array>

#include "database/project_store.hpp"
#include "services/app_state.hpp"

namespace tz {

namespace {

// Versions and media tasks are found through chapters and shots, so they go before those rows.
constexpr std::array<const char*, 9> kPurgeStatements = {
    "DELETE FROM media_task WHERE shot_id IN (SELECT id FROM storyboard_shot WHERE project_id = ?1)",
    "DELETE FROM chapter_version WHERE chapter_id IN (SELECT id FROM chapter WHERE project_id = ?1)",
    "DELETE FROM storyboard_shot WHERE project_id = ?1",
    "DELETE FROM film_task WHERE project_id = ?1",
    "DELETE FROM chapter WHERE project_id = ?1",
    "DELETE FROM character WHERE project_id = ?1",
    "DELETE FROM worldbuilding WHERE project_id = ?1",
    "DELETE FROM timeline WHERE project_id = ?1",
    "DELETE FROM project WHERE id = ?1",
};

}  // namespace

Status hard_delete_project(AppState& state, std::int64_t id) {
  auto removed = state.db.with([&](db::Connection& conn) -> Result<int> {
    if (auto b = conn.exec("BEGIN DEFERRED"); !b) return fail(b.error());
    auto rollback = [&conn] {
      // A failed COMMIT may already have ended the transaction.
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    };
    int last = 0;
    try {
      for (const char* sql : kPurgeStatements) {
        if (auto r = conn.run(sql, id); !r) {
          rollback();
          return fail(r.error());
        }
        last = conn.changes();
      }
      // Other tables may hold rows under the id of a work that does not exist; they are not the purge's
      // to remove when there is no work to purge.
      if (last == 0) {
        rollback();
        return 0;
      }
      if (auto c = conn.exec("COMMIT"); !c) {
        rollback();
        return fail(c.error());
      }
    } catch (...) {
      rollback();
      throw;
    }
    return last;
  });
  if (!removed) return fail(removed.error());
  if (*removed == 0) return fail(project_not_found(id));
  return {};
}

}  // namespace tz
