// Calls through the command dispatcher, as the page or a tz-dev script sends them: lines "name payload" (the
// payload is the JSON text of the arguments; a line without one sends none). Commands that reach outside the
// throw-away data folder (network, files named by the input, child programs, the window) are left out; every
// other name, unknown ones included, goes through.
#include <nlohmann/json.hpp>

#include <future>
#include <set>
#include <string>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "fuzz/fuzz_support.hpp"
#include "shared/json_reader.hpp"

namespace {

// Turns each input into a run of commands against one dispatcher and one application state, both
// kept for the whole process, so what an earlier line or input stored is still there for later
// ones. A line is cut into name and payload, checked against this set, wrapped in a call with a
// reply callback and dispatched. The loop waits for an accepted call's answer before it reads the
// next line, so calls are answered one at a time.
const std::set<std::string, std::less<>> kCalled = {
    "greet",
    "get_all_config",
    "get_config",
    "set_config",
    "delete_config",
    "list_projects",
    "get_project",
    "create_project",
    "update_project",
    "delete_project",
    "list_deleted_projects",
    "restore_project",
    "hard_delete_project",
    "clear_project_cover",
    "clear_project_bgm",
    "set_project_bgm_volume",
    "list_chapters",
    "get_chapter",
    "create_chapter",
    "update_chapter",
    "save_chapter_content",
    "delete_chapter",
    "create_chapters_from_outline",
    "snapshot_chapter",
    "list_chapter_versions",
    "get_chapter_version",
    "restore_chapter_version",
    "delete_chapter_version",
    "list_providers",
    "get_provider",
    "create_provider",
    "update_provider",
    "set_provider_key",
    "set_default_provider",
    "set_active_provider",
    "delete_provider",
    "export_provider_config",
    "import_provider_config",
    "preview_provider_share",
    "import_provider_share",
    "list_characters",
    "create_character",
    "update_character",
    "delete_character",
    "list_worldbuilding",
    "create_worldbuilding",
    "update_worldbuilding",
    "delete_worldbuilding",
    "list_timeline",
    "create_timeline",
    "update_timeline",
    "delete_timeline",
    "create_bible_from_draft",
    "list_storyboard_shots",
    "save_storyboard_from_draft",
    "create_storyboard_shot",
    "update_storyboard_shot",
    "delete_storyboard_shot",
    "clear_chapter_storyboard",
    "reorder_storyboard_shots",
    "set_project_art_style",
    "project_has_images",
    "set_project_style_prompt",
    "set_project_style_sample",
    "set_character_image_prompt",
    "set_character_voice",
    "set_character_voice_style",
    "clear_character_ref_image",
    "list_media_tasks_for_shot",
    "list_chapter_media_tasks",
    "list_film_tasks",
    "material_list",
    "material_update",
    "material_delete",
    "material_fill_chapter",
    "create_mcp_token",
    "list_mcp_tokens",
    "revoke_mcp_token",
    "delete_mcp_token",
    "list_mcp_audit",
};

// Bounds the calls of one input, not its lines: blank lines, # lines and left-out commands cost
// nothing, while an unknown name counts.
constexpr int kMaxCallsPerInput = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  static Dispatcher* dispatcher = [] {
    auto* d = new Dispatcher();
    d->set_state(fuzz::workspace().state);
    return d;
  }();
  std::string_view script = fuzz::as_text(data, size);
  for (int calls = 0; !script.empty() && calls < kMaxCallsPerInput;) {
    auto [line, rest] = fuzz::first_line(script);
    // Moved on before the checks below, whose continue would otherwise meet the same line for
    // ever.
    script = rest;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    // Without a space, npos makes substr take the whole line. With several, only the first one
    // splits: `get_config {"key": "a b"}` keeps its other spaces in the payload.
    const std::string name(line.substr(0, space));
    // A command added to the table is skipped here until its name is also put in the set.
    if (cmd::find_command(name) >= 0 && !kCalled.contains(name)) continue;
    ++calls;
    // The callback holds this promise by reference, so the promise must outlive the call; the
    // get() below keeps this iteration open until the answer is in.
    std::promise<std::pair<bool, std::string>> done;
    auto answered = done.get_future();
    CommandCall call{
        name, space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1)), false,
        [&done](bool ok, std::string json) {
          done.set_value({ok, std::move(json)});
        },
        fuzz::workspace().handle};
    // A false return is taken to mean that no answer will come; waiting on the future could then
    // block for ever.
    if (!dispatcher->dispatch_command(std::move(call))) continue;
    auto [ok, reply] = answered.get();
    // Every answer, resolved or rejected, is one JSON value.
    fuzz::require(json::parse(reply).has_value(), "reply is not JSON");
  }
  return 0;
}
