// The writing tools of a chapter's storyboard, the two style texts of a work and a character's image prompt
// and voice settings.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/ai/shot_draft.hpp"
#include "services/app_state.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "services/storyboard/shot_drafts.hpp"

namespace tz::mcp {

namespace {

// Ties a JSON key to the field it fills, so a further text field needs one more row in the table
// and no new code. Only optional strings fit; numbers and the character list are handled apart.
struct ShotText {
  const char* key;
  std::optional<std::string> StoryboardShotInput::*input;
};

// The camelCase keys of the shot tools and the fields they fill.
constexpr ShotText kShotTexts[] = {
    {"scene", &StoryboardShotInput::scene},
    {"shotType", &StoryboardShotInput::shot_type},
    {"visualKind", &StoryboardShotInput::visual_kind},
    {"action", &StoryboardShotInput::action},
    {"dialogue", &StoryboardShotInput::dialogue},
    {"narration", &StoryboardShotInput::narration},
    {"emotion", &StoryboardShotInput::emotion},
    {"camera", &StoryboardShotInput::camera},
    {"angle", &StoryboardShotInput::angle},
    {"composition", &StoryboardShotInput::composition},
    {"lens", &StoryboardShotInput::lens},
    {"lighting", &StoryboardShotInput::lighting},
    {"speaker", &StoryboardShotInput::speaker},
    {"imagePrompt", &StoryboardShotInput::image_prompt},
    {"negativePrompt", &StoryboardShotInput::negative_prompt},
    {"notes", &StoryboardShotInput::notes},
};

// Overlays the optional shot keys of `args` on `in`: a key that yields a value replaces the field.
void overlay_shot_keys(const Json& args, StoryboardShotInput& in) {
  // A key that yields nothing leaves the field unset. The update arm depends on this, since an
  // unset field there means "leave the stored value alone".
  if (auto v = opt_i64(args, "shotNo")) in.shot_no = v;
  if (auto v = opt_i64(args, "orderIndex")) in.order_index = v;
  if (auto v = opt_str_list(args, "characters")) in.characters = std::move(v);
  for (const auto& t : kShotTexts) {
    // Member access binds tighter than .*, so t.input is read first and then applied to in. For
    // {"scene": "Roof"} only in.scene is set and the other rows leave their fields as they were.
    if (auto v = opt_str(args, t.key)) in.*t.input = std::move(v);
  }
}

// The text of a setter: a JSON string as it is, anything else clears the stored value.
std::string plain_text(const Json& args, const char* key) {
  // A missing key counts as "anything else" too: a call with only the id hands its setter an empty
  // text.
  return opt_str(args, key).value_or(std::string());
}

using Setter = Status (*)(db::Database&, std::int64_t, const std::string&);

// The key is kept as a bare pointer inside the arm, so it must outlive the registry; the string
// literals passed below do.
Arm project_setter(const char* value_key, Setter set) {
  return [value_key, set](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "projectId"));
    const std::string text = plain_text(c.args, value_key);
    TZ_SCOPE(c.check_project(id));
    return ok_reply(set(c.state.db, id, text));
  };
}

// The same steps as project_setter, but the id comes from "characterId" and the check is the one
// for characters.
Arm character_setter(const char* value_key, Setter set) {
  return [value_key, set](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "characterId"));
    const std::string text = plain_text(c.args, value_key);
    TZ_SCOPE(c.check_character(id));
    return ok_reply(set(c.state.db, id, text));
  };
}

}  // namespace

void plug_storyboard_tools(ToolRegistry& r) {
  r.plug("save_storyboard_from_draft", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    if (!c.args.is_object() || !c.args.contains("drafts"))
      return std::unexpected(error_failure("缺少参数 drafts（分镜草稿数组）"));
    // The whole list is parsed before anything is saved, so one unreadable draft fails the call
    // and leaves the storyboard as it was.
    auto drafts = read_shot_drafts(nlohmann::ordered_json(c.args["drafts"]));
    if (!drafts) return std::unexpected(error_failure(fmt::format("drafts 解析失败: {}", drafts.error())));
    // A call that doesn't mention replace is treated as replace = true; a client that wants
    // otherwise has to send false.
    const bool replace = flag(c.args, "replace", true);
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_chapter(chapter_id));
    return value_reply(save_shots_from_draft(c.state.db, project_id, chapter_id, *drafts, replace), "saved");
  });
  r.plug("create_storyboard_shot", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    StoryboardShotInput in;
    in.project_id = project_id;
    in.chapter_id = chapter_id;
    // The overlay has no key for the project or the chapter, so the two ids set above, which are
    // checked next, are the ones inserted.
    overlay_shot_keys(c.args, in);
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_chapter(chapter_id));
    return value_reply(insert_shot(c.state.db, in), "id");
  });
  r.plug("update_storyboard_shot", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    // Being allowed to reach both ids doesn't prove that they belong together, which is why the
    // shot is then looked up among the chapter's own. Shot 7 of chapter 3, called with chapterId
    // 4, ends as "notfound".
    TZ_SCOPE(c.check_shot(id));
    auto shots = load_chapter_shots(c.state.db, chapter_id);
    if (!shots) return std::unexpected(tool_error(shots.error()));
    auto it = std::find_if(shots->begin(), shots->end(), [&](const StoryboardShot& s) { return s.id == id; });
    if (it == shots->end())
      return std::unexpected(ToolFailure{"notfound", fmt::format("分镜 {} 不存在于章节 {}", id, chapter_id)});
    // Only the keys the call names are written: the stored values of the others are never read and put back,
    // so a field the window changed between the lookup and the write survives.
    StoryboardShotInput in;
    // The owners come from the row that was found; the remaining fields start unset and are filled
    // from the call alone.
    in.project_id = it->project_id;
    in.chapter_id = it->chapter_id;
    overlay_shot_keys(c.args, in);
    return ok_reply(update_shot_fields(c.state.db, id, in));
  });
  r.plug("delete_storyboard_shot", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(id, require_i64(c.args, "id"));
    TZ_SCOPE(c.check_shot(id));
    return ok_reply(soft_delete_shot(c.state.db, id));
  });
  r.plug("reorder_storyboard_shots", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    auto ids = opt_i64_list(c.args, "ids");
    if (!ids) return std::unexpected(error_failure("缺少参数 ids（分镜 id 数组）"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    // The ids come from the caller, so the chapter's check says nothing about them. The loop
    // finishes before the write: with ids [5, 9] and 9 out of reach, the call is refused and 5
    // keeps its place too.
    for (std::int64_t id : *ids) {
      TZ_SCOPE(c.check_shot(id));
    }
    return ok_reply(reorder_chapter_shots(c.state.db, chapter_id, *ids));
  });
  r.plug("clear_chapter_storyboard", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_SCOPE(c.check_chapter(chapter_id));
    // What the store answers goes out under "cleared", as "saved" and "id" do for the arms above.
    return value_reply(soft_delete_chapter_shots(c.state.db, chapter_id), "cleared");
  });

  // Each line pairs the argument that holds the text with the store function that writes it. The
  // functions must match Setter exactly, as they are passed as plain pointers, and the choice of
  // factory decides which id is read and checked.
  r.plug("set_project_art_style", project_setter("artStyle", &assign_project_art_style));
  r.plug("set_project_style_prompt", project_setter("stylePrompt", &assign_project_style_prompt));
  r.plug("set_character_image_prompt", character_setter("imagePrompt", &assign_character_image_prompt));
  r.plug("set_character_voice", character_setter("voiceId", &assign_character_voice));
  r.plug("set_character_voice_style", character_setter("voiceStyle", &assign_character_voice_style));
}

}  // namespace tz::mcp
