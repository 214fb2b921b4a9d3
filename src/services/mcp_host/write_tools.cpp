// The writing tools of works, chapters, chapter versions and the story bible. Update tools merge: a key that
// is absent, null or of another type keeps the stored value, so the service always gets a whole record.
#include <fmt/format.h>

#include <algorithm>

#include "database/chapter_store.hpp"
#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/timeline_store.hpp"
#include "database/version_store.hpp"
#include "database/worldbuilding_store.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "services/mcp_host/host.hpp"
#include "services/project/chapter_saves.hpp"
#include "services/project/outline_import.hpp"

namespace tz::mcp {

namespace {

// The live entry `id` among a work's entries, or the arm's own not-found text (shown without a prefix).
template <class T>
std::expected<T, ToolFailure> entry_of_work(Result<std::vector<T>> entries, std::int64_t id,
                                            std::int64_t project_id, const char* label) {
  // A failed load keeps its own error; only a list that loaded without the id gives the not-found
  // text.
  if (!entries) return std::unexpected(tool_error(entries.error()));
  // The search covers one work's entries, which ties id to project_id. If character 7 belongs to
  // work 2 and the client sends projectId 1, the answer is that 7 does not exist in work 1, even
  // though the row exists.
  auto it = std::find_if(entries->begin(), entries->end(), [&](const T& e) { return e.id == id; });
  if (it == entries->end())
    return std::unexpected(
        ToolFailure{"notfound", fmt::format("{} {} 不存在于作品 {}", label, id, project_id)});
  // entries was taken by value, so the found entry can be moved out without touching anything of
  // the caller's.
  return std::move(*it);
}

// For fields that must have a value, such as a title. With "A" stored, no given value leaves "A"
// and a given "B" replaces it.
template <class T>
void merge(T& field, std::optional<T> given) {
  if (given) field = std::move(*given);
}

// For fields that are optional themselves. The overload above cannot take them: it would deduce T
// as optional<X> from the field and as X from the given value. An empty `given` means "not sent",
// so a merge can replace a stored value but never reset it to nullopt.
template <class T>
void merge(std::optional<T>& field, std::optional<T> given) {
  if (given) field = std::move(*given);
}

// Tells the pages that a chapter changed, so an open editor shows the client's text instead of writing over
// it.
// `list_changed`: the chapter was made or moved, so an open list reads its chapters again.
void announce(ToolCall& c, std::int64_t chapter_id, bool list_changed = false) {
  // Without an app handle there are no pages to tell and the call does nothing; the write that
  // came before it stands either way.
  if (auto handle = mcp_app_handle_slot())
    announce_chapter_change(c.state, *handle, chapter_id, list_changed);
}

// Shared by the create tools, so that a new row's id is returned under the same key "id" by each
// of them.
ToolResult id_reply(Result<std::int64_t> r) {
  return value_reply(std::move(r), "id");
}

void plug_work_tools(ToolRegistry& r) {
  r.plug("create_project", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(title, require_str(c.args, "title"));
    ProjectInput in;
    in.title = title;
    // Optional keys are passed on as they come; one that is missing stays unset in the input
    // instead of getting a default here.
    in.genre = opt_str(c.args, "genre");
    in.summary = opt_str(c.args, "summary");
    in.word_goal = opt_i64(c.args, "wordGoal");
    in.status = opt_str(c.args, "status");
    in.cover_path = opt_str(c.args, "coverPath");
    in.art_style = opt_str(c.args, "artStyle");
    in.style_prompt = opt_str(c.args, "stylePrompt");
    in.style_sample = opt_str(c.args, "styleSample");
    in.content_type = opt_str(c.args, "contentType");
    // A new work has no id to test against the token's list, so creation has a check of its own.
    TZ_SCOPE(c.check_new_work());
    return id_reply(add_project(c.state.db, in));
  });
  r.plug("update_project", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    // Reach is checked before the row is loaded, so a refused caller does not learn whether the
    // work exists.
    TZ_SCOPE(c.check_project(id));
    auto stored = get_project_or_not_found(c.state.db, id);
    if (!stored) return std::unexpected(tool_error(stored.error()));
    // Only these five are stored by the update; style texts have setters of their own.
    ProjectInput in;
    // The stored values go in first and the client's are merged over them. In the other order the
    // stored values would wipe out what the client sent.
    in.title = stored->title;
    in.genre = stored->genre;
    in.summary = stored->summary;
    in.word_goal = stored->word_goal;
    in.status = stored->status;
    merge(in.title, opt_str(c.args, "title"));
    merge(in.genre, opt_str(c.args, "genre"));
    merge(in.summary, opt_str(c.args, "summary"));
    merge(in.status, opt_str(c.args, "status"));
    merge(in.word_goal, opt_i64(c.args, "wordGoal"));
    return ok_reply(update_project_fields(c.state.db, id, in));
  });
}

// These tools call announce after the write has succeeded, so a page that reads the chapter again
// finds the new text. A new tool that changes a chapter needs the same call, or open editors keep
// showing the old state.
void plug_chapter_tools(ToolRegistry& r) {
  r.plug("create_chapter", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(title, require_str(c.args, "title"));
    ChapterInput in;
    in.project_id = project_id;
    in.title = title;
    in.volume = opt_str(c.args, "volume");
    in.content = opt_str(c.args, "content");
    in.outline = opt_str(c.args, "outline");
    TZ_SCOPE(c.check_project(project_id));
    auto id = add_chapter(c.state.db, in);
    // The id is read here before the next line moves it into the reply, so these two lines cannot
    // be swapped.
    if (id) announce(c, *id, true);
    return id_reply(std::move(id));
  });
  r.plug("update_chapter", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_chapter(id));
    // Only the keys given are written, read and written in one transaction: a text or field another writer
    // stored since the client last read the chapter is never written back stale. The text is never changed
    // here (update_chapter_content does).
    ChapterEdit edit;
    // There is no load and merge as in the other update tools: an unset member of the edit already
    // means "leave this field alone".
    edit.volume = opt_str(c.args, "volume");
    edit.title = opt_str(c.args, "title");
    edit.outline = opt_str(c.args, "outline");
    edit.order_index = opt_i64(c.args, "orderIndex");
    auto written = edit_chapter(c.state.db, id, edit, {});
    if (!written) return std::unexpected(tool_error(written.error()));
    // Only a given orderIndex moves the chapter. An edit that sends just an outline passes false
    // here, and one with orderIndex 3 passes true.
    announce(c, id, edit.order_index.has_value());
    return ok_reply(Status{});
  });
  r.plug("update_chapter_content", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_TRY_ARG(content, require_str(c.args, "content"));
    TZ_SCOPE(c.check_chapter(id));
    // The text an outside client overwrites stays restorable as a version.
    auto words = save_chapter_content_with_snapshot(c.state.db, id, "ai_revise", content);
    if (words) announce(c, id);
    return value_reply(std::move(words), "wordCount");
  });
  r.plug("delete_chapter", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_chapter(id));
    // With an app handle the announcing variant does both the delete and the message, so announce
    // is not called as well. Without one the chapter is soft-deleted directly.
    if (auto handle = mcp_app_handle_slot()) return ok_reply(delete_chapter_announced(c.state, *handle, id));
    return ok_reply(soft_delete_chapter(c.state.db, id));
  });
  r.plug("create_chapters_from_outline", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(outline, require_str(c.args, "outline"));
    TZ_SCOPE(c.check_project(project_id));
    // 0 stands for "no chapter made". The call reports the last chapter it made through this
    // pointer, separately from its result, so the id is known even when the result is an error.
    std::int64_t last = 0;
    auto created = add_chapters_from_outline(c.state, project_id, outline, &last);
    // Also after a failure: the chapters made before it stay.
    if (last != 0) announce(c, last, true);
    return value_reply(std::move(created), "created");
  });
  r.plug("restore_chapter_version", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(version_id, require_i64(c.args, "versionId"));
    TZ_SCOPE(c.check_version(version_id));
    auto restored = restore_from_version(c.state.db, version_id);
    if (restored) {
      // The client sent only a version id, so the version is loaded to learn which chapter to
      // announce. The first test is for a failed load, the second for a version that is not there.
      // In both cases the announcement is dropped and the restore is still reported as done.
      if (auto v = load_chapter_version(c.state.db, version_id); v && *v) announce(c, (*v)->chapter_id);
    }
    return ok_reply(std::move(restored));
  });
}

void plug_character_tools(ToolRegistry& r) {
  r.plug("create_character", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(name, require_str(c.args, "name"));
    CharacterInput in;
    in.project_id = project_id;
    in.name = name;
    // Traits are a list of strings, unlike the other optional fields, which are single texts.
    in.traits = opt_str_list(c.args, "traits");
    in.role = opt_str(c.args, "role");
    in.one_liner = opt_str(c.args, "oneLiner");
    in.appearance = opt_str(c.args, "appearance");
    in.personality = opt_str(c.args, "personality");
    in.relations = opt_str(c.args, "relations");
    in.notes = opt_str(c.args, "notes");
    TZ_SCOPE(c.check_project(project_id));
    return id_reply(add_character(c.state.db, in));
  });
  r.plug("update_character", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    // The work id is required beside the character id because the stored record is found by
    // loading the work's characters.
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    // The two checks ask whether the token reaches the work and whether it reaches the character.
    // Neither shows that the character belongs to that work; the lookup below does.
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_character(id));
    auto stored = entry_of_work(load_characters(c.state.db, project_id), id, project_id, "角色");
    // The error is already a ToolFailure, so it is passed on without going through tool_error.
    if (!stored) return std::unexpected(stored.error());
    CharacterInput in;
    in.project_id = project_id;
    // Each editable field needs a line here and a merge line below. Without the line here, an
    // update that leaves the key out would hand the service an empty field; without the merge
    // line, the client's value would be ignored.
    in.name = stored->name;
    in.role = stored->role;
    in.one_liner = stored->one_liner;
    in.appearance = stored->appearance;
    in.personality = stored->personality;
    in.relations = stored->relations;
    in.traits = stored->traits;
    in.notes = stored->notes;
    merge(in.traits, opt_str_list(c.args, "traits"));
    merge(in.name, opt_str(c.args, "name"));
    merge(in.role, opt_str(c.args, "role"));
    merge(in.one_liner, opt_str(c.args, "oneLiner"));
    merge(in.appearance, opt_str(c.args, "appearance"));
    merge(in.personality, opt_str(c.args, "personality"));
    merge(in.relations, opt_str(c.args, "relations"));
    merge(in.notes, opt_str(c.args, "notes"));
    return ok_reply(update_character_fields(c.state.db, id, in));
  });
  r.plug("delete_character", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    // The delete tools take only the entry's id, so this check alone decides whether the caller
    // may remove it.
    TZ_SCOPE(c.check_character(id));
    return ok_reply(soft_delete_character(c.state.db, id));
  });
}

// Covers two kinds of entry, worldbuilding terms and timeline events. Both follow the pattern of
// the character tools: load the work's entries, fill the input from the stored one, merge, write.
void plug_world_tools(ToolRegistry& r) {
  r.plug("create_worldbuilding", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(term, require_str(c.args, "term"));
    WorldbuildingInput in;
    in.project_id = project_id;
    in.term = term;
    in.category = opt_str(c.args, "category");
    in.description = opt_str(c.args, "description");
    TZ_SCOPE(c.check_project(project_id));
    return id_reply(add_worldbuilding(c.state.db, in));
  });
  r.plug("update_worldbuilding", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_worldbuilding(id));
    // The label is shown to the client in the not-found text, so it names the kind of entry in the
    // client's language.
    auto stored = entry_of_work(load_worldbuilding(c.state.db, project_id), id, project_id, "世界观词条");
    if (!stored) return std::unexpected(stored.error());
    WorldbuildingInput in;
    in.project_id = project_id;
    in.category = stored->category;
    in.term = stored->term;
    in.description = stored->description;
    merge(in.category, opt_str(c.args, "category"));
    merge(in.term, opt_str(c.args, "term"));
    merge(in.description, opt_str(c.args, "description"));
    return ok_reply(update_worldbuilding_fields(c.state.db, id, in));
  });
  r.plug("delete_worldbuilding", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_worldbuilding(id));
    return ok_reply(soft_delete_worldbuilding(c.state.db, id));
  });

  r.plug("create_timeline", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(time_label, require_str(c.args, "timeLabel"));
    TZ_TRY_ARG(event, require_str(c.args, "event"));
    TimelineInput in;
    in.project_id = project_id;
    in.time_label = time_label;
    in.event = event;
    in.related_chapter_id = opt_i64(c.args, "relatedChapterId");
    in.order_index = opt_i64(c.args, "orderIndex");
    TZ_SCOPE(c.check_project(project_id));
    // The link is optional, but a given one must be within the token's reach too; otherwise an
    // entry could point at a chapter the caller may not touch.
    if (in.related_chapter_id) {
      TZ_SCOPE(c.check_chapter(*in.related_chapter_id));
    }
    return id_reply(add_timeline(c.state.db, in));
  });
  r.plug("update_timeline", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    // Read once and kept, because the same value is checked below and merged further down.
    const auto related_chapter = opt_i64(c.args, "relatedChapterId");
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_timeline(id));
    // Only a link sent with this call is checked. When the key is absent, the stored link is
    // carried over as it is.
    if (related_chapter) {
      TZ_SCOPE(c.check_chapter(*related_chapter));
    }
    auto stored = entry_of_work(load_timeline(c.state.db, project_id), id, project_id, "时间线条目");
    if (!stored) return std::unexpected(stored.error());
    TimelineInput in;
    in.project_id = project_id;
    in.time_label = stored->time_label;
    in.event = stored->event;
    in.related_chapter_id = stored->related_chapter_id;
    in.order_index = stored->order_index;
    merge(in.time_label, opt_str(c.args, "timeLabel"));
    merge(in.event, opt_str(c.args, "event"));
    merge(in.related_chapter_id, related_chapter);
    merge(in.order_index, opt_i64(c.args, "orderIndex"));
    return ok_reply(update_timeline_fields(c.state.db, id, in));
  });
  r.plug("delete_timeline", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_timeline(id));
    return ok_reply(soft_delete_timeline(c.state.db, id));
  });
}

}  // namespace

// The one entry point of these tools. A new group has to be called from here, or its tools are
// never registered.
void plug_write_tools(ToolRegistry& r) {
  plug_work_tools(r);
  plug_chapter_tools(r);
  plug_character_tools(r);
  plug_world_tools(r);
}

}  // namespace tz::mcp
