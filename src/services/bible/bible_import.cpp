/*
 * Turns a JSON draft of characters, world entries and timeline events into seeds, and stores those
 * seeds as rows of one project. Reading and storing are separate steps: the readers accept loosely
 * typed text and leave gaps empty, and add_bible_from_draft later passes over seeds that lack
 * their key text. The three sections are stored one after the other through the shared database,
 * and the result counts the rows added in each.
 */
#include "services/bible/bible_import.hpp"

#include <nlohmann/json.hpp>

#include "database/character_store.hpp"
#include "database/timeline_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "services/bible/bible_sections.hpp"
#include "services/bible/display_text.hpp"
#include "shared/json_reader.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

using Value = nlohmann::ordered_json;

// Seeds stored under one hold of the database lock.
constexpr std::size_t kSeedsPerHold = 500;

// Given to ObjectReader::def as the field reader, so a seed's text passes through
// value_to_display_text instead of the plain string read.
json::Read<std::string> lenient_text(const Value& v) {
  return value_to_display_text(v);
}

json::Read<std::vector<std::string>> lenient_list(const Value& v) {
  return read_seed_text_list(v);
}

// An absent field gives an empty string, so the seed readers do not refuse a seed for a missing
// name, term or event.
std::string text_field(json::ObjectReader& r, std::string_view field) {
  return r.def<std::string>(field, std::string(), lenient_text);
}

std::string trimmed(const std::string& s) {
  return std::string(utf8::trim(s));
}

}  // namespace

// A blank name is accepted here and skipped at storing time, so one incomplete character does not
// spoil the rest of the draft.
std::expected<CharacterSeed, std::string> read_character_seed(const Value& v) {
  json::ObjectReader r(
      v, "CharacterSeed",
      {"name", "role", "one_liner", "appearance", "personality", "relations", "traits", "notes"});
  CharacterSeed s;
  s.name = text_field(r, "name");
  s.role = text_field(r, "role");
  s.one_liner = text_field(r, "one_liner");
  s.appearance = text_field(r, "appearance");
  s.personality = text_field(r, "personality");
  s.relations = text_field(r, "relations");
  s.traits = r.def<std::vector<std::string>>("traits", {}, lenient_list);
  s.notes = text_field(r, "notes");
  return r.finish(std::move(s));
}

std::expected<WorldSeed, std::string> read_world_seed(const Value& v) {
  json::ObjectReader r(v, "WorldSeed", {"category", "term", "description"});
  WorldSeed s;
  s.category = text_field(r, "category");
  s.term = text_field(r, "term");
  s.description = text_field(r, "description");
  return r.finish(std::move(s));
}

std::expected<TimelineSeed, std::string> read_timeline_seed(const Value& v) {
  json::ObjectReader r(v, "TimelineSeed", {"time_label", "event"});
  TimelineSeed s;
  s.time_label = text_field(r, "time_label");
  s.event = text_field(r, "event");
  return r.finish(std::move(s));
}

// An absent section becomes an empty list, so a draft may hold, say, only a timeline. The loose
// reading applies to the fields inside the seeds; the sections themselves are read as lists.
std::expected<SettingDraft, std::string> read_setting_draft(const Value& v) {
  json::ObjectReader r(v, "SettingDraft", {"characters", "worldbuilding", "timeline"});
  SettingDraft d;
  d.characters =
      r.def<std::vector<CharacterSeed>>("characters", {}, json::list_of<CharacterSeed>(read_character_seed));
  d.worldbuilding =
      r.def<std::vector<WorldSeed>>("worldbuilding", {}, json::list_of<WorldSeed>(read_world_seed));
  d.timeline =
      r.def<std::vector<TimelineSeed>>("timeline", {}, json::list_of<TimelineSeed>(read_timeline_seed));
  return r.finish(std::move(d));
}

void to_json(Value& j, const CharacterSeed& s) {
  // Starting from a fresh object drops whatever `j` held. The keys then keep the order of the
  // assignments and match those read_character_seed accepts.
  j = Value::object();
  j["name"] = s.name;
  j["role"] = s.role;
  j["one_liner"] = s.one_liner;
  j["appearance"] = s.appearance;
  j["personality"] = s.personality;
  j["relations"] = s.relations;
  j["traits"] = s.traits;
  j["notes"] = s.notes;
}

void to_json(Value& j, const WorldSeed& s) {
  j = Value::object();
  j["category"] = s.category;
  j["term"] = s.term;
  j["description"] = s.description;
}

void to_json(Value& j, const TimelineSeed& s) {
  j = Value::object();
  j["time_label"] = s.time_label;
  j["event"] = s.event;
}

// Uses the same helper as BibleImportResult below: lists of seeds are passed here, row counts
// there.
void to_json(Value& j, const SettingDraft& d) {
  j = Value::object();
  put_bible_sections(j, d.characters, d.worldbuilding, d.timeline);
}

void to_json(Value& j, const BibleImportResult& r) {
  j = Value::object();
  put_bible_sections(j, r.characters, r.worldbuilding, r.timeline);
}

// Stores characters, then world entries, then timeline events, and stops at the first error. If a
// world entry fails, the characters are already committed and no timeline event is tried; the
// caller gets the error without the counts.
Result<BibleImportResult> add_bible_from_draft(AppState& state, std::int64_t project_id,
                                               const SettingDraft& draft) {
  // Rows are committed a few hundred at a time: a large draft neither syncs once per row nor holds the
  // database for the whole of it. A failure keeps the rows stored before it.
  BibleImportResult counts;
  // The batch size counts seeds, skipped ones included: 1200 characters take three holds of 500,
  // 500 and 200.
  auto characters =
      db::write_in_batches(state.db, draft.characters.size(), kSeedsPerHold, [&](std::size_t i) -> Status {
        const CharacterSeed& seed = draft.characters[i];
        // An empty status means success, so a nameless seed is passed over and the batch goes on;
        // it is not counted.
        if (utf8::is_blank(seed.name)) return {};
        CharacterInput in;
        in.project_id = project_id;
        // Only the name is trimmed; the other fields are stored as the reader left them.
        in.name = trimmed(seed.name);
        in.role = seed.role;
        in.one_liner = seed.one_liner;
        in.appearance = seed.appearance;
        in.personality = seed.personality;
        in.relations = seed.relations;
        in.traits = seed.traits;
        in.notes = seed.notes;
        auto id = add_character(state.db, in);
        if (!id) return fail(id.error());
        // Raised only after the row was added, so the count leaves out skipped seeds and can be
        // lower than the size of the list.
        ++counts.characters;
        return {};
      });
  if (!characters) return fail(characters.error());
  auto world =
      db::write_in_batches(state.db, draft.worldbuilding.size(), kSeedsPerHold, [&](std::size_t i) -> Status {
        const WorldSeed& seed = draft.worldbuilding[i];
        if (utf8::is_blank(seed.term)) return {};
        // The category is always given here, so an empty one stays empty rather than taking the default.
        WorldbuildingInput in{project_id, seed.category, trimmed(seed.term), seed.description};
        auto id = add_worldbuilding(state.db, in);
        if (!id) return fail(id.error());
        ++counts.worldbuilding;
        return {};
      });
  if (!world) return fail(world.error());
  auto timeline =
      db::write_in_batches(state.db, draft.timeline.size(), kSeedsPerHold, [&](std::size_t i) -> Status {
        const TimelineSeed& seed = draft.timeline[i];
        // The event is the part a timeline row cannot do without; a blank time label is stored as
        // an empty string.
        if (utf8::is_blank(seed.event)) return {};
        // The last two fields stay unset because a seed carries nothing but a label and an event.
        TimelineInput in{project_id, trimmed(seed.time_label), trimmed(seed.event), std::nullopt,
                         std::nullopt};
        auto id = add_timeline(state.db, in);
        if (!id) return fail(id.error());
        ++counts.timeline;
        return {};
      });
  if (!timeline) return fail(timeline.error());
  return counts;
}

}  // namespace tz
