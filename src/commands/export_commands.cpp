// Media files in and out of the data folder, storyboard scripts and comic strips, editor drafts and the
// material library.
#include "commands/command_context.hpp"
#include "commands/data_dir.hpp"
#include "commands/plug.hpp"
#include "services/app_state.hpp"
#include "services/io/media_files.hpp"
#include "services/io/storyboard_export.hpp"
#include "services/jianying/draft_export.hpp"
#include "services/materials/material_library.hpp"
#include "shared/time_stamp.hpp"

namespace tz::cmd {

// Binds command names to bodies that read their arguments by key from the context and pass them to
// the io, jianying and materials functions. Bodies that need the data folder go through
// with_data_dir, so a folder that cannot be resolved becomes the reply before the inner lambda
// reads any argument. Bodies that work without the folder hand their outcome to reply directly.
// The inner lambdas capture the context by reference, which holds because with_data_dir calls them
// before it returns.
void plug_export_commands(CommandRegistry& r) {
  r.plug("export_media_file", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // relPath comes before dest; both are plain text, so swapping them would still compile.
      return io::export_media_file(dir, c.text("relPath"), c.text("dest"));
    });
  });
  r.plug("export_chapter_film", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return io::export_chapter_film(c.db(), dir, c.i64("chapterId"), c.text("dest"));
    });
  });
  r.plug("export_storyboard", [](CommandContext& c) {
    return reply(io::export_storyboard(c.db(), c.i64("chapterId"), c.text("format"), c.text("dest")));
  });
  r.plug("export_storyboard_zoriv", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return io::export_storyboard_zoriv(c.db(), dir, c.i64("chapterId"), c.text("dest"));
    });
  });
  r.plug("export_chapter_jianying_draft", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // The id is read once because it both selects the chapter and feeds the draft name. A
      // missing or null draftName reaches draft_name_for as an empty optional, not as an empty
      // string.
      const std::int64_t chapter = c.i64("chapterId");
      return jianying::build_jianying_draft(c.db(), dir, chapter,
                                            jianying::draft_name_for(chapter, c.opt_text("draftName")));
    });
  });
  r.plug("material_add", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return materials::material_add(c.db(), dir, c.text("srcPath"), std::chrono::system_clock::now());
    });
  });
  r.plug("material_list",
         [](CommandContext& c) { return reply(query_material_library(c.db(), c.opt_text("search"))); });
  r.plug("material_update", [](CommandContext& c) -> CommandResult {
    // For a record argument the dispatcher checks only the outer shape, object or array, so the
    // fields are read here, ahead of the update.
    TZ_ARG(input, c.record<MaterialInput>("input", read_material_input));
    return reply(update_material(c.db(), c.i64("id"), input));
  });
  r.plug("material_delete",
         [](CommandContext& c) { return reply(soft_delete_material(c.db(), c.i64("id"))); });
  r.plug("material_fill_chapter", [](CommandContext& c) {
    return reply(materials::material_fill_chapter(c.db(), c.i64("chapterId")));
  });
  r.plug("import_shot_video", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      return io::import_shot_video(c.db(), dir, c.i64("shotId"), c.text("srcPath"),
                                   time_stamp::compact_now());
    });
  });
  r.plug("import_chapter_videos", [](CommandContext& c) {
    return with_data_dir(c, [&](const std::filesystem::path& dir) {
      // The clock is read once per call, so three paths in srcPaths are imported with one and the
      // same stamp.
      return io::import_chapter_videos(c.db(), dir, c.i64("chapterId"), c.texts("srcPaths"),
                                       time_stamp::compact_now());
    });
  });
}

}  // namespace tz::cmd
