// Media task listings of a shot and of a chapter, the work's generated cover, shot stills and character
// portraits.
#include <fmt/format.h>

#include "commands/command_context.hpp"
#include "commands/data_dir.hpp"
#include "commands/plug.hpp"
#include "database/media_task_store.hpp"
#include "services/app_state.hpp"
#include "services/media/character_portraits.hpp"
#include "services/media/project_cover.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/media/shot_images.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Registers the bodies for media task listings, covers, shot stills and character portraits. Each
// body reads its arguments by key and calls one service or store function; those that need the
// data folder do so inside with_data_dir, which replies the error if the folder cannot be
// resolved. Generating and cancelling a still meet only in the cancel_flags of the shared state,
// through a key made of a prefix and an id, so both sides must format that key alike.
void plug_media_commands(CommandRegistry& r) {
  r.plug("list_media_tasks_for_shot", [](CommandContext& c) {
    return reply(load_shot_media_tasks(c.db(), c.i64("shotId"), c.text("kind")));
  });
  r.plug("list_chapter_media_tasks",
         [](CommandContext& c) { return reply(load_chapter_media_tasks(c.db(), c.i64("chapterId"))); });
  r.plug("generate_project_cover", [](CommandContext& c) {
    // No data folder is resolved here; the function gets the application handle instead, together
    // with the state.
    return reply(generate_project_cover(c.state(), c.handle(), c.i64("projectId"), c.opt_text("prompt")));
  });

  r.plug("preview_shot_image",
         [](CommandContext& c) { return reply(preview_shot_image(c.state(), c.handle(), c.i64("shotId"))); });
  r.plug("generate_shot_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      ShotImageRequest req;
      req.shot_id = c.i64("shotId");
      req.stamp = time_stamp::compact_now();
      req.prompt_override = c.opt_text("promptOverride");
      // For the two extra reference lists, missing and empty mean the same: both become an empty
      // vector. The prompt and model overrides stay optional, so an absent override remains
      // distinct from an empty text.
      req.extra_ref_shot_ids = c.opt_ints("extraRefShotIds").value_or(std::vector<std::int64_t>{});
      req.extra_ref_image_paths = c.opt_texts("extraRefImagePaths").value_or(std::vector<std::string>{});
      req.model_override = c.opt_text("modelOverride");
      // The flag is registered before generation starts, so a cancel can find it while the image
      // is being made: shot 42 registers "img:42", the key cancel_shot_image requests. Registering
      // after the data folder is resolved means a failed lookup leaves no flag behind. The local
      // variable holds the registration's result until the generating call has returned.
      auto flag = c.state().cancel_flags.register_cancel_flag(fmt::format("img:{}", req.shot_id));
      return generate_shot_image_file(c.state(), c.handle(), dir, req, flag);
    });
  });
  r.plug("generate_chapter_images", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // Unlike the single still, no flag is registered or passed here; the function gets the whole
      // state, which holds the cancel flags.
      return generate_chapter_shot_images(c.state(), c.handle(), dir, c.i64("chapterId"),
                                          c.opt_text("modelOverride"), time_stamp::compact_now());
    });
  });
  // The null reply says only that the request was made, not that the image generation has ended.
  r.plug("cancel_shot_image", [](CommandContext& c) -> CommandResult {
    c.state().cancel_flags.request_cancel(fmt::format("img:{}", c.i64("shotId")));
    return Json(nullptr);
  });
  r.plug("cancel_chapter_images", [](CommandContext& c) -> CommandResult {
    c.state().cancel_flags.request_cancel(fmt::format("img-batch:{}", c.i64("chapterId")));
    return Json(nullptr);
  });
  r.plug("reconcile_chapter_images", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return reconcile_chapter_images(c.state(), dir, c.i64("chapterId"));
    });
  });
  r.plug("read_storyboard_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // The caller names a shot, not a file; the database and the data folder are passed along so
      // the image can be found from the id.
      return load_shot_image_data_url(c.db(), dir, c.i64("shotId"));
    });
  });
  r.plug("read_image_file_as_data_url",
         [](CommandContext& c) { return reply(read_image_file_as_data_url(c.text("path"))); });
  r.plug("preview_character_ref_prompt", [](CommandContext& c) {
    return reply(preview_character_ref_prompt(c.state(), c.i64("characterId")));
  });
  r.plug("generate_character_ref_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // The stamp comes before the character id here, unlike in the chapter stills call, where it
      // is last. The prompt and model overrides have the same type, so exchanging them would
      // compile and send each text to the wrong use.
      return create_character_ref_image(c.state(), dir, time_stamp::compact_now(), c.i64("characterId"),
                                        c.opt_text("promptOverride"), c.opt_text("modelOverride"));
    });
  });
  r.plug("import_character_ref_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return import_character_ref_image(c.state(), dir, time_stamp::compact_now(), c.i64("characterId"),
                                        c.text("srcPath"));
    });
  });
  r.plug("export_character_ref_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return export_character_ref_image(c.state(), dir, c.i64("characterId"), c.text("destPath"));
    });
  });
  r.plug("read_character_ref_image", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return read_character_ref_image(c.state(), dir, c.i64("characterId"));
    });
  });
}

}  // namespace tz::cmd
