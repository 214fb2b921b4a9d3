/*
 * Stores storyboard shots in SQLite and converts them to and from JSON. Rows become StoryboardShot
 * values through map_shot_row, while a StoryboardShotInput carries the optional fields that an
 * insert fills with defaults or an update leaves alone. Deleting sets deleted_at, and the reads
 * and writes here pass over rows that have it. The functions ending in _held work on a connection
 * the caller already holds, so several can be combined under in_one_commit. The last three
 * functions walk lists with a position kept by the caller.
 */
#include "database/storyboard_store.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "database/db.hpp"
#include "database/json_list.hpp"
#include "database/order_index.hpp"
#include "shared/data_paths.hpp"
#include "shared/json_optional.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using OJson = nlohmann::ordered_json;

// The order of this list is a contract with map_shot_row, which reads by index: id is 0,
// characters 7, visual_kind 26. A new column goes at the end or every later index shifts. The
// trailing space separates the table name from the WHERE added below.
constexpr const char* kColumns =
    "SELECT id, project_id, chapter_id, shot_no, order_index, scene, shot_type, characters, action, "
    "dialogue, "
    "narration, image_prompt, negative_prompt, notes, image_path, status, seed, created_at, updated_at, "
    "emotion, camera, speaker, angle, composition, lens, lighting, visual_kind FROM storyboard_shot ";
// Positions can repeat, for instance when an input names its own order_index; id then breaks the
// tie so the order stays the same between reads.
const std::string kChapterSql =
    std::string(kColumns) + "WHERE chapter_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id ASC";
const std::string kOneSql = std::string(kColumns) + "WHERE id = ?1 AND deleted_at IS NULL";
// Sorted by position across the whole work, so chapters are interleaved: two chapters with
// positions 0 and 1 come out as 0, 0, 1, 1. Within one chapter the order is still right, but a
// caller that wants chapters apart has to group by chapter_id.
const std::string kWorkSql =
    std::string(kColumns) +
    "WHERE chapter_id IN (SELECT id FROM chapter WHERE project_id = ?1) AND deleted_at "
    "IS NULL ORDER BY order_index ASC, id ASC";

// Gives a reference into the optional or to a static empty string, so nothing is copied; the
// result must not outlive the optional. The insert uses it to store an empty text where a NULL
// would make the row unreadable to map_shot_row.
const std::string& or_empty(const std::optional<std::string>& s) {
  static const std::string empty;
  return s ? *s : empty;
}

// Turns the current row of a kColumns query into a shot. Row keeps the first type error, so the
// fields are read without checks and the shot is handed out after status has passed.
Result<StoryboardShot> map_shot_row(const db::Stmt& st) {
  db::Row row(st);
  StoryboardShot s;
  // A bad list reads as empty; only a NULL (or a non-text value) makes the row unreadable.
  s.characters = parse_json_string_list_or_empty(row.text(7));
  s.id = row.i64(0);
  s.project_id = row.i64(1);
  s.chapter_id = row.i64(2);
  s.shot_no = row.i64(3);
  s.order_index = row.i64(4);
  s.scene = row.text(5);
  s.shot_type = row.text(6);
  s.action = row.text(8);
  s.dialogue = row.text(9);
  s.narration = row.text(10);
  s.image_prompt = row.text(11);
  s.negative_prompt = row.text(12);
  s.notes = row.text(13);
  // Along with seed, a column where NULL is a normal value: the shot then has no image path. NULL
  // in the other columns fails the row.
  s.image_path = row.opt_text(14);
  s.status = row.text(15);
  s.seed = row.opt_text(16);
  s.created_at = row.text(17);
  s.updated_at = row.text(18);
  s.emotion = row.text(19);
  s.camera = row.text(20);
  s.speaker = row.text(21);
  s.angle = row.text(22);
  s.composition = row.text(23);
  s.lens = row.text(24);
  s.lighting = row.text(25);
  s.visual_kind = row.text(26);
  if (auto r = row.status(); !r) return fail(r.error());
  return s;
}

}  // namespace

// Shared by the updates and the single delete, so a missing shot and a soft-deleted one give the
// caller the same error.
AppError shot_not_found(std::int64_t id) {
  return AppError::not_found(fmt::format("分镜 '{}' 不存在", id));
}

// Writes the keys in the order they are assigned, since the JSON type is the ordered one.
void to_json(nlohmann::ordered_json& j, const StoryboardShot& s) {
  j = OJson::object();
  j["id"] = s.id;
  j["project_id"] = s.project_id;
  j["chapter_id"] = s.chapter_id;
  j["shot_no"] = s.shot_no;
  j["order_index"] = s.order_index;
  j["scene"] = s.scene;
  j["shot_type"] = s.shot_type;
  // Left out when empty instead of written as an empty text; read_storyboard_shot fills in an
  // empty text when the key is absent, so a round trip keeps the value.
  if (!s.visual_kind.empty()) j["visual_kind"] = s.visual_kind;
  j["characters"] = s.characters;
  j["action"] = s.action;
  j["dialogue"] = s.dialogue;
  j["narration"] = s.narration;
  j["emotion"] = s.emotion;
  j["camera"] = s.camera;
  j["angle"] = s.angle;
  j["composition"] = s.composition;
  j["lens"] = s.lens;
  j["lighting"] = s.lighting;
  j["speaker"] = s.speaker;
  j["image_prompt"] = s.image_prompt;
  j["negative_prompt"] = s.negative_prompt;
  j["notes"] = s.notes;
  // The key is written even without a value, as null, unlike visual_kind above.
  j["image_path"] = json::or_null(s.image_path);
  j["status"] = s.status;
  j["seed"] = json::or_null(s.seed);
  j["created_at"] = s.created_at;
  j["updated_at"] = s.updated_at;
}

// Reads the fields a caller may send. Only the two ids are required; an absent field stays
// nullopt, which insert_shot_held and update_shot_held treat differently: the first stores an
// empty text or a computed number, the second keeps what is stored.
std::expected<StoryboardShotInput, std::string> read_storyboard_shot_input(const nlohmann::ordered_json& v) {
  json::ObjectReader r(
      v, "StoryboardShotInput",
      {"project_id",   "chapter_id",      "shot_no",     "order_index", "scene",     "shot_type",
       "visual_kind",  "characters",      "action",      "dialogue",    "narration", "emotion",
       "camera",       "angle",           "composition", "lens",        "lighting",  "speaker",
       "image_prompt", "negative_prompt", "notes"});
  StoryboardShotInput in;
  in.project_id = r.req<std::int64_t>("project_id");
  in.chapter_id = r.req<std::int64_t>("chapter_id");
  in.shot_no = r.opt<std::int64_t>("shot_no");
  in.order_index = r.opt<std::int64_t>("order_index");
  in.scene = r.opt<std::string>("scene");
  in.shot_type = r.opt<std::string>("shot_type");
  in.visual_kind = r.opt<std::string>("visual_kind");
  in.characters = r.opt<std::vector<std::string>>("characters");
  in.action = r.opt<std::string>("action");
  in.dialogue = r.opt<std::string>("dialogue");
  in.narration = r.opt<std::string>("narration");
  in.emotion = r.opt<std::string>("emotion");
  in.camera = r.opt<std::string>("camera");
  in.angle = r.opt<std::string>("angle");
  in.composition = r.opt<std::string>("composition");
  in.lens = r.opt<std::string>("lens");
  in.lighting = r.opt<std::string>("lighting");
  in.speaker = r.opt<std::string>("speaker");
  in.image_prompt = r.opt<std::string>("image_prompt");
  in.negative_prompt = r.opt<std::string>("negative_prompt");
  in.notes = r.opt<std::string>("notes");
  return r.finish(std::move(in));
}

// Reads back what to_json writes. Here most fields are required, because a whole shot is expected
// and not a partial change.
std::expected<StoryboardShot, std::string> read_storyboard_shot(const nlohmann::ordered_json& v) {
  json::ObjectReader r(
      v, "StoryboardShot",
      {"id",        "project_id",   "chapter_id",      "shot_no",     "order_index", "scene",
       "shot_type", "visual_kind",  "characters",      "action",      "dialogue",    "narration",
       "emotion",   "camera",       "angle",           "composition", "lens",        "lighting",
       "speaker",   "image_prompt", "negative_prompt", "notes",       "image_path",  "status",
       "seed",      "created_at",   "updated_at"});
  StoryboardShot s;
  s.id = r.req<std::int64_t>("id");
  s.project_id = r.req<std::int64_t>("project_id");
  s.chapter_id = r.req<std::int64_t>("chapter_id");
  s.shot_no = r.req<std::int64_t>("shot_no");
  s.order_index = r.req<std::int64_t>("order_index");
  s.scene = r.req<std::string>("scene");
  s.shot_type = r.req<std::string>("shot_type");
  // The fields read with def may be absent and then become empty texts; image_path and seed may be
  // absent too, but stay nullopt.
  s.visual_kind = r.def<std::string>("visual_kind", "");
  s.characters = r.req<std::vector<std::string>>("characters");
  s.action = r.req<std::string>("action");
  s.dialogue = r.req<std::string>("dialogue");
  s.narration = r.req<std::string>("narration");
  s.emotion = r.req<std::string>("emotion");
  s.camera = r.req<std::string>("camera");
  s.angle = r.def<std::string>("angle", "");
  s.composition = r.def<std::string>("composition", "");
  s.lens = r.def<std::string>("lens", "");
  s.lighting = r.def<std::string>("lighting", "");
  s.speaker = r.def<std::string>("speaker", "");
  s.image_prompt = r.req<std::string>("image_prompt");
  s.negative_prompt = r.req<std::string>("negative_prompt");
  s.notes = r.req<std::string>("notes");
  s.image_path = r.opt<std::string>("image_path");
  s.status = r.req<std::string>("status");
  s.seed = r.opt<std::string>("seed");
  s.created_at = r.req<std::string>("created_at");
  s.updated_at = r.req<std::string>("updated_at");
  return r.finish(std::move(s));
}

// A chapter without live shots gives an empty list, not an error. One unreadable row fails the
// whole read, since query_rows stops at the first error from map_shot_row.
Result<std::vector<StoryboardShot>> load_chapter_shots(db::Database& db, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<StoryboardShot>> {
    return conn.query_rows(kChapterSql, map_shot_row, chapter_id);
  });
}

Result<std::vector<StoryboardShot>> load_work_chapter_shots(db::Database& db, std::int64_t project_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<StoryboardShot>> {
    return conn.query_rows(kWorkSql, map_shot_row, project_id);
  });
}

// Reads five columns instead of the full row, for callers that need the prompts alone. The indexes
// follow this SELECT and not kColumns, so the two can change separately; the filter and order
// match load_chapter_shots.
Result<std::vector<ShotPrompt>> load_chapter_shot_prompts(db::Database& db, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<std::vector<ShotPrompt>> {
    return conn.query_rows(
        "SELECT id, project_id, shot_type, visual_kind, image_prompt FROM storyboard_shot "
        "WHERE chapter_id = ?1 AND deleted_at IS NULL ORDER BY order_index ASC, id ASC",
        [](const db::Stmt& st) -> Result<ShotPrompt> {
          db::Row row(st);
          // Braced initializers take the values in member order, so the SELECT list must stay in
          // the order of ShotPrompt's members.
          ShotPrompt s{row.i64(0), row.i64(1), row.text(2), row.text(3), row.text(4)};
          if (auto ok = row.status(); !ok) return fail(ok.error());
          return s;
        },
        chapter_id);
  });
}

// Separates three outcomes: an error when the read fails, an empty optional when no live shot has
// this id, and the shot otherwise.
Result<std::optional<StoryboardShot>> load_shot(db::Database& db, std::int64_t id) {
  return db.with([&](db::Connection& conn) -> Result<std::optional<StoryboardShot>> {
    auto st = conn.prepare(kOneSql);
    if (!st) return fail(st.error());
    st->bind(1, id);
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<StoryboardShot>{};
    auto s = map_shot_row(*st);
    if (!s) return fail(s.error());
    return std::optional<StoryboardShot>(std::move(*s));
  });
}

namespace {

// The insert with the caller's hold of the lock; `characters` is the list already written as JSON text.
Result<std::int64_t> insert_shot_held(db::Connection& conn, const StoryboardShotInput& in,
                                      const std::string& characters) {
  // Position, insert and new id under one hold of the lock: concurrent appends get distinct positions.
  std::int64_t position = 0;
  // A given position is used as it is, even if another shot already has it; without one, the next
  // position in the chapter is looked up.
  if (in.order_index) {
    position = *in.order_index;
  } else {
    auto next = db::next_order_index(conn, "storyboard_shot", "chapter_id", in.chapter_id);
    if (!next) return fail(next.error());
    position = *next;
  }
  // A position at the top of the range has no "next" number; keep the addition from overflowing.
  std::int64_t shot_no = 0;
  // A shot number that was not sent is the position plus one, so position 0 gives shot 1 and
  // position 4 gives shot 5.
  if (in.shot_no) {
    shot_no = *in.shot_no;
  } else if (__builtin_add_overflow(position, std::int64_t{1}, &shot_no)) {
    return fail(AppError::invalid_input(fmt::format("分镜位置 {} 超出范围", position)));
  }
  auto st = conn.prepare(
      "INSERT INTO storyboard_shot (project_id, chapter_id, shot_no, order_index, scene, shot_type, "
      "characters, action, dialogue, narration, image_prompt, negative_prompt, notes, emotion, camera, "
      "speaker, angle, composition, lens, lighting, visual_kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)");
  if (!st) return fail(st.error());
  // Arguments are bound by place, so they follow the column list of the INSERT and not the order
  // of the struct: characters is ?7 and visual_kind ?21. Swapping two texts would raise no error
  // and store them in the wrong columns.
  st->bind_all(in.project_id, in.chapter_id, shot_no, position, or_empty(in.scene), or_empty(in.shot_type),
               characters, or_empty(in.action), or_empty(in.dialogue), or_empty(in.narration),
               or_empty(in.image_prompt), or_empty(in.negative_prompt), or_empty(in.notes),
               or_empty(in.emotion), or_empty(in.camera), or_empty(in.speaker), or_empty(in.angle),
               or_empty(in.composition), or_empty(in.lens), or_empty(in.lighting), or_empty(in.visual_kind));
  if (auto r = st->run(); !r) return fail(r.error());
  // The id belongs to the connection's latest insert, so it has to be read before anything else
  // inserts on this connection.
  return conn.last_insert_rowid();
}

// Stamps the chapter's live shots as deleted and answers how many there were. Rows already stamped
// are not matched, so they keep their first deletion time and a second call answers 0.
Result<std::uint64_t> soft_delete_chapter_shots_held(db::Connection& conn, std::int64_t chapter_id) {
  auto r = conn.run(
      "UPDATE storyboard_shot SET deleted_at = datetime('now', 'localtime') WHERE chapter_id = ?1 AND "
      "deleted_at IS NULL",
      chapter_id);
  if (!r) return fail(r.error());
  // changes() describes the latest write on the connection and must be read before another one
  // runs.
  return static_cast<std::uint64_t>(conn.changes());
}

// Runs `steps` (a Status-returning function of the connection) as one transaction: all of it is committed,
// or, at the first failing step, none of it, so a storyboard is never left half cleared or half written.
template <class F>
Status in_one_commit(db::Connection& conn, F&& steps) {
  // IMMEDIATE takes the write lock at once, so steps that read first and write later cannot lose
  // the lock to another writer in between. SQLite refuses a BEGIN inside an open transaction, so
  // the steps must not call in_one_commit again on this connection.
  if (auto b = conn.exec("BEGIN IMMEDIATE"); !b) return fail(b.error());
  Status outcome;
  try {
    outcome = steps();
  } catch (...) {
    (void)conn.exec("ROLLBACK");
    // The exception goes on to the caller once the rollback is done, so the connection is not left
    // inside the transaction.
    throw;
  }
  if (!outcome) {
    (void)conn.exec("ROLLBACK");
    return outcome;
  }
  // A failed COMMIT can leave the transaction open, for example when the database is busy; the
  // rollback closes it so that the next BEGIN can succeed.
  if (auto c = conn.exec("COMMIT"); !c) {
    (void)conn.exec("ROLLBACK");
    return fail(c.error());
  }
  return outcome;
}

}  // namespace

// The character list is encoded before the connection is taken, so a list that cannot be encoded
// fails without touching the database.
Result<std::int64_t> insert_shot(db::Database& db, const StoryboardShotInput& in) {
  auto characters = format_json_string_list(in.characters);
  if (!characters) return fail(characters.error());
  return db.with(
      [&](db::Connection& conn) -> Result<std::int64_t> { return insert_shot_held(conn, in, *characters); });
}

// Inserts the inputs in order, after clearing the chapter when `replace` is set. `chapter_id`
// chooses the shots to clear; each new row goes to the chapter named in its own input, so callers
// pass inputs of the same chapter. An empty list with `replace` just clears it.
Result<std::uint64_t> append_chapter_shots(db::Database& db, std::int64_t chapter_id,
                                           std::span<const StoryboardShotInput> inputs, bool replace) {
  std::uint64_t inserted = 0;
  auto done = db.with([&](db::Connection& conn) -> Status {
    return in_one_commit(conn, [&]() -> Status {
      if (replace) {
        if (auto cleared = soft_delete_chapter_shots_held(conn, chapter_id); !cleared)
          return fail(cleared.error());
      }
      for (const StoryboardShotInput& in : inputs) {
        // A list that fails to encode here also rolls back the clearing and the shots inserted
        // before it.
        auto characters = format_json_string_list(in.characters);
        if (!characters) return fail(characters.error());
        // Each insert sees the rows added earlier in this transaction, so inputs without a
        // position are placed one after another.
        if (auto id = insert_shot_held(conn, in, *characters); !id) return fail(id.error());
        ++inserted;
      }
      return {};
    });
  });
  // The count is returned after the commit; on failure the rows counted so far were rolled back
  // and the error is returned instead.
  if (!done) return fail(done.error());
  return inserted;
}

namespace {

// The field update with the caller's hold of the lock; `characters` is the list already written as JSON text.
// Answers whether a live shot was written.
Result<bool> update_shot_held(db::Connection& conn, std::int64_t id, const StoryboardShotInput& in,
                              const std::optional<std::string>& characters) {
  // A field that was not sent is bound as NULL, and COALESCE then picks the stored value. An empty
  // text is not NULL, so sending "" for scene clears it while leaving scene out keeps it. Project,
  // chapter and order_index are not written here, even if the input carries them.
  auto st = conn.prepare(
      "UPDATE storyboard_shot SET shot_no = COALESCE(?2, shot_no), scene = COALESCE(?3, scene), shot_type "
      "= "
      "COALESCE(?4, shot_type), characters = COALESCE(?5, characters), action = COALESCE(?6, action), "
      "dialogue = COALESCE(?7, dialogue), narration = COALESCE(?8, narration), image_prompt = COALESCE(?9, "
      "image_prompt), negative_prompt = COALESCE(?10, negative_prompt), notes = COALESCE(?11, notes), "
      "emotion = COALESCE(?12, emotion), camera = COALESCE(?13, camera), speaker = COALESCE(?14, speaker), "
      "angle = COALESCE(?15, angle), composition = COALESCE(?16, composition), lens = COALESCE(?17, lens), "
      "lighting = COALESCE(?18, lighting), visual_kind = COALESCE(?19, visual_kind), updated_at = "
      "datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL");
  if (!st) return fail(st.error());
  // The binding order follows the numbers in the UPDATE: id is ?1, shot_no ?2, characters ?5,
  // visual_kind ?19.
  st->bind_all(id, in.shot_no, in.scene, in.shot_type, characters, in.action, in.dialogue, in.narration,
               in.image_prompt, in.negative_prompt, in.notes, in.emotion, in.camera, in.speaker, in.angle,
               in.composition, in.lens, in.lighting, in.visual_kind);
  if (auto r = st->run(); !r) return fail(r.error());
  // SQLite counts a matched row even when its values stay the same, so false means that no live
  // shot has this id.
  return conn.changes() > 0;
}

// Keeps two cases apart: an inner nullopt means the list was not sent and the stored one stays,
// while a list that was sent but is empty is encoded and replaces it.
Result<std::optional<std::string>> characters_text(const StoryboardShotInput& in) {
  if (!in.characters) return std::optional<std::string>{};
  auto text = format_json_string_list(*in.characters);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

// A field the save writes, whose writer believed it held `base`, but which holds something else that is
// neither: another writer's text, which the save replaces.
template <class T>
void note_overwritten(std::vector<std::string>& out, const char* name, const std::optional<T>& sent,
                      const std::optional<T>& base, const T& stored) {
  // With base "A" and sent "C", a stored "B" is reported. A stored "A" is what the writer
  // expected, and a stored "C" loses nothing. A field missing from either the input or the base is
  // not compared.
  if (sent && base && stored != *base && stored != *sent) out.emplace_back(name);
}

// Checks the fields that update_shot_held can write, so a field added to that UPDATE needs a line
// here too. Characters are compared as decoded lists, so a difference in JSON spacing does not
// count. The names returned are the JSON keys.
std::vector<std::string> overwritten_fields(const StoryboardShot& s, const StoryboardShotInput& in,
                                            const StoryboardShotInput& base) {
  std::vector<std::string> out;
  note_overwritten(out, "shot_no", in.shot_no, base.shot_no, s.shot_no);
  note_overwritten(out, "scene", in.scene, base.scene, s.scene);
  note_overwritten(out, "shot_type", in.shot_type, base.shot_type, s.shot_type);
  note_overwritten(out, "visual_kind", in.visual_kind, base.visual_kind, s.visual_kind);
  note_overwritten(out, "characters", in.characters, base.characters, s.characters);
  note_overwritten(out, "action", in.action, base.action, s.action);
  note_overwritten(out, "dialogue", in.dialogue, base.dialogue, s.dialogue);
  note_overwritten(out, "narration", in.narration, base.narration, s.narration);
  note_overwritten(out, "emotion", in.emotion, base.emotion, s.emotion);
  note_overwritten(out, "camera", in.camera, base.camera, s.camera);
  note_overwritten(out, "angle", in.angle, base.angle, s.angle);
  note_overwritten(out, "composition", in.composition, base.composition, s.composition);
  note_overwritten(out, "lens", in.lens, base.lens, s.lens);
  note_overwritten(out, "lighting", in.lighting, base.lighting, s.lighting);
  note_overwritten(out, "speaker", in.speaker, base.speaker, s.speaker);
  note_overwritten(out, "image_prompt", in.image_prompt, base.image_prompt, s.image_prompt);
  note_overwritten(out, "negative_prompt", in.negative_prompt, base.negative_prompt, s.negative_prompt);
  note_overwritten(out, "notes", in.notes, base.notes, s.notes);
  return out;
}

}  // namespace

Status update_shot_fields(db::Database& db, std::int64_t id, const StoryboardShotInput& in) {
  // Every field the input leaves out keeps its stored value, so a writer that sends only what it changed
  // never puts back a field another writer (a batch, MCP, the other layout) changed meanwhile. One statement:
  // the fields it sends are written together or not at all.
  auto characters = characters_text(in);
  if (!characters) return fail(characters.error());
  auto changed =
      db.with([&](db::Connection& conn) { return update_shot_held(conn, id, in, *characters); });
  if (!changed) return fail(changed.error());
  // No row matched, so the shot is missing or soft-deleted.
  if (!*changed) return fail(shot_not_found(id));
  return {};
}

// Saves like update_shot_fields, and also answers which fields held something other than `base`
// and were replaced. The save goes ahead in spite of such differences; the list is a report for
// the caller and not a refusal.
Result<std::vector<std::string>> update_shot_fields_over(db::Database& db, std::int64_t id,
                                                         const StoryboardShotInput& in,
                                                         const StoryboardShotInput& base) {
  auto characters = characters_text(in);
  if (!characters) return fail(characters.error());
  std::vector<std::string> overwritten;
  bool found = false;
  // The read and the write in one transaction: no other writer comes between them.
  auto done = db.with([&](db::Connection& conn) -> Status {
    return in_one_commit(conn, [&]() -> Status {
      {
        // This block ends before the update so that the Stmt is destroyed first, which resets the
        // read on the row about to be written.
        auto st = conn.prepare(kOneSql);
        if (!st) return fail(st.error());
        st->bind(1, id);
        auto has = st->step();
        if (!has) return fail(has.error());
        // Nothing to update: the empty transaction commits, `found` stays false, and the not-found
        // error is raised below.
        if (!*has) return {};
        auto stored = map_shot_row(*st);
        if (!stored) return fail(stored.error());
        // Compared before the write, because afterwards the row holds the sent values and the
        // replaced text is gone.
        overwritten = overwritten_fields(*stored, in, base);
      }
      auto changed = update_shot_held(conn, id, in, *characters);
      if (!changed) return fail(changed.error());
      found = *changed;
      return {};
    });
  });
  if (!done) return fail(done.error());
  // Tested after the commit, so a missing shot is told apart from a database failure.
  if (!found) return fail(shot_not_found(id));
  return overwritten;
}

// One UPDATE is atomic by itself, so it needs no in_one_commit around it.
Result<std::uint64_t> soft_delete_chapter_shots(db::Database& db, std::int64_t chapter_id) {
  return db.with([&](db::Connection& conn) -> Result<std::uint64_t> {
    return soft_delete_chapter_shots_held(conn, chapter_id);
  });
}

// Gives each listed shot its index in `ids` as position: 7, 3, 5 puts shot 7 at 0, shot 3 at 1 and
// shot 5 at 2. Shots left out keep their old position and may then share a number with a listed
// one, so callers pass the whole chapter. shot_no is not renumbered.
Status reorder_chapter_shots(db::Database& db, std::int64_t chapter_id, std::span<const std::int64_t> ids) {
  return db.with([&](db::Connection& conn) -> Status {
    return in_one_commit(conn, [&]() -> Status {
      for (std::size_t i = 0; i < ids.size(); ++i) {
        // An id that is deleted or belongs to another chapter matches no row and is passed over
        // without an error, though its index stays used. For an id listed twice, the later index
        // wins.
        auto r = conn.run(
            "UPDATE storyboard_shot SET order_index = ?3, updated_at = datetime('now', 'localtime') WHERE id "
            "= ?1 AND chapter_id = ?2 AND deleted_at IS NULL",
            ids[i], chapter_id, static_cast<std::int64_t>(i));
        if (!r) return fail(r.error());
      }
      return {};
    });
  });
}

Result<bool> set_shot_image(db::Database& db, std::int64_t id, const std::optional<std::string>& image_path,
                            const std::string& status, const std::optional<std::string>& seed) {
  // The three values are assigned directly, without COALESCE: a nullopt path or seed is stored as
  // NULL and erases the earlier one. A soft-deleted shot is left as it is, so a result that
  // arrives after the deletion does not change the row.
  return db::write_changed(db,
                           "UPDATE storyboard_shot SET image_path = ?2, status = ?3, seed = ?4, updated_at = "
                           "datetime('now', 'localtime') WHERE id = ?1 AND deleted_at IS NULL",
                           id, image_path, status, seed);
}

Status soft_delete_shot(db::Database& db, std::int64_t id) {
  // The statement matches live rows only, so deleting a shot twice does not move its deletion
  // time.
  return db::write_live_row(db, shot_not_found, id,
                            "UPDATE storyboard_shot SET deleted_at = datetime('now', 'localtime') WHERE id = "
                            "?1 AND deleted_at IS NULL");
}

// Answers the next entry with text in it, trimmed, and leaves `pos` just behind it. Starting at 0,
// the list " a ", "", "b" gives "a" with pos 1, then "b" with pos 3, then nullopt. Further calls
// keep giving nullopt.
std::optional<std::string> next_non_blank(std::span<const std::string> list, std::size_t& pos) {
  while (pos < list.size()) {
    // The position moves on before the test, so a blank entry is passed over once and the loop
    // always ends.
    std::string_view t = utf8::trim(list[pos++]);
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// Joins the trimmed entries with the Chinese enumeration comma: "甲", " ", "乙" becomes "甲、乙". A
// list of blanks gives an empty text.
std::string join_non_blank(std::span<const std::string> list) {
  std::string out;
  std::size_t pos = 0;
  while (auto item = next_non_blank(list, pos)) {
    // Items are never empty, so a non-empty `out` means that one has already been added and a
    // separator is due.
    if (!out.empty()) out += "、";
    out += *item;
  }
  return out;
}

// Finds the next finished shot with a usable image path, by the same caller-kept position as
// next_non_blank: each call continues behind the shot last returned, and nullopt means the list is
// used up.
std::optional<std::filesystem::path> done_task_result_path(std::span<const StoryboardShot> shots,
                                                           const std::filesystem::path& data_dir,
                                                           std::size_t& pos) {
  while (pos < shots.size()) {
    const StoryboardShot& s = shots[pos++];
    if (s.status != "done" || !s.image_path || utf8::is_blank(*s.image_path)) continue;
    auto full = data_paths::resolve(data_dir, *s.image_path);
    // A path that cannot be resolved against the data directory is skipped like a missing one, and
    // the search goes on with the next shot.
    if (full) return std::move(*full);
  }
  return std::nullopt;
}

}  // namespace tz
