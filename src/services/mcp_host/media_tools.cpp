// Media tools: shot and chapter pictures, clips and voice-overs, the chapter film and the AI voice pick.
// Each arm gathers the data folder, the handle and one file stamp, runs the service of the command of the
// same name, and adds the absolute paths of the files it wrote. The chapter batches and the film check what
// they can at once, start their job and answer its note or its running row; clients follow them with the
// listing tools.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "database/character_store.hpp"
#include "database/film_task_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/ai/voice_casting.hpp"
#include "services/app_state.hpp"
#include "services/film/film_assembly.hpp"
#include "services/io/media_files.hpp"
#include "services/mcp_host/arm_kit.hpp"
#include "services/media/chapter_batch.hpp"
#include "services/media/character_portraits.hpp"
#include "services/media/shot_images.hpp"
#include "services/media/video_tasks.hpp"
#include "services/tts/dubbing.hpp"
#include "shared/worker_pool.hpp"

namespace tz::mcp {

namespace {

// A record whose stored relative path (`rel_key`) also goes out joined to the data folder.
template <class T>
ToolResult with_absolute_path(Result<T> r, const std::filesystem::path& dir, const char* rel_key,
                              const char* abs_key) {
  if (!r) return std::unexpected(tool_error(r.error()));
  Json j = to_data(*r);
  add_absolute_path(j, dir, rel_key, abs_key);
  return j;
}

// A fresh flag under `key`, as the command of the same name registers it: a cancel asked of an earlier run
// must not stop this one.
CancelFlag fresh_flag(AppState& state, const std::string& key) {
  return state.cancel_flags.register_cancel_flag(key);
}

// Runs a chapter batch after the reply: the arm answers at once and the client polls the listing tools
// (a batch takes minutes, longer than clients wait for one call). The job holds the state until it ends.
void run_after_reply(std::shared_ptr<AppState> owner, std::function<void(AppState&)> job) {
  WorkerPool::shared().spawn([owner = std::move(owner), job = std::move(job)] { job(*owner); });
}

AppError no_owner() {
  return AppError::custom("后台任务缺少应用状态");
}

}  // namespace

void plug_media_tools(ToolRegistry& r) {
  r.plug("generate_shot_image", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(shot_id, require_i64(c.args, "shotId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    const auto model = opt_str(c.args, "model");
    TZ_TRY_ARG(handle, mcp_app_handle());
    ShotImageRequest req;
    req.shot_id = shot_id;
    req.model_override = model;
    req.stamp = file_stamp();
    TZ_SCOPE(c.check_shot(shot_id));
    auto flag = fresh_flag(c.state, fmt::format("img:{}", shot_id));
    return with_absolute_path(generate_shot_image_file(c.state, *handle, dir, req, flag), dir, "image_path",
                              "image_absolute_path");
  });
  r.plug("generate_character_ref_image", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(character_id, require_i64(c.args, "characterId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    const auto prompt = opt_str(c.args, "promptOverride");
    const auto model = opt_str(c.args, "model");
    const std::string stamp = file_stamp();
    TZ_SCOPE(c.check_character(character_id));
    auto path = create_character_ref_image(c.state, dir, stamp, character_id, prompt, model);
    if (!path) return std::unexpected(tool_error(path.error()));
    Json out = {{"refImagePath", *path}};
    add_absolute_path(out, dir, "refImagePath", "absolutePath");
    return out;
  });
  r.plug("import_shot_video", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(shot_id, require_i64(c.args, "shotId"));
    TZ_TRY_ARG(src, require_str(c.args, "srcPath"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    const std::string stamp = file_stamp();
    TZ_SCOPE(c.check_shot(shot_id));
    TZ_SCOPE(c.check_local_source(src));
    // An outside client's clip must be a video: never a settings file or a key under a clip's name.
    return with_absolute_path(
        io::import_shot_video(c.state.db, dir, shot_id, src, stamp, io::ClipBytes::VideoOnly), dir,
        "result_path", "result_absolute_path");
  });
  r.plug("generate_chapter_images", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    const auto model = opt_str(c.args, "model");
    const std::string stamp = file_stamp();
    TZ_SCOPE(c.check_chapter(chapter_id));
    if (!c.owner) return std::unexpected(tool_error(no_owner()));
    // A batch of the chapter already running is answered as such; its flag stays its own.
    auto running = begin_chapter_batch(c.state, BatchKind::Images, chapter_id);
    if (!running) return std::unexpected(tool_error(running.error()));
    auto batch = plan_chapter_shot_images(c.state.db, chapter_id);
    if (!batch) return std::unexpected(tool_error(batch.error()));
    run_after_reply(c.owner, [=, running = *running, batch = std::move(*batch)](AppState& state) {
      run_chapter_shot_images(state, *handle, dir, batch, model, stamp, running.flag);
    });
    return Json{{"ok", true},
                {"note",
                 "已提交本章逐镜出图任务，用 list_chapter_media_tasks 轮询 status，"
                 "或用 list_storyboard_shots 取 image_absolute_path"}};
  });
  r.plug("generate_shot_video", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(shot_id, require_i64(c.args, "shotId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    ShotVideoJob job;
    job.shot_id = shot_id;
    job.model_override = opt_str(c.args, "model");
    job.file_tag = file_stamp();
    job.last_frame_shot_id = opt_i64(c.args, "lastFrameShotId");
    job.background = true;
    TZ_SCOPE(c.check_shot(shot_id));
    // The shot whose picture ends the clip is sent to the provider as well.
    if (job.last_frame_shot_id) {
      TZ_SCOPE(c.check_shot(*job.last_frame_shot_id));
    }
    fresh_flag(c.state, fmt::format("vid:{}", shot_id));
    return with_absolute_path(generate_shot_video_task(c.owner, handle, dir, job), dir, "result_path",
                              "result_absolute_path");
  });
  r.plug("generate_chapter_videos", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    const auto model = opt_str(c.args, "model");
    const std::string stamp = file_stamp();
    const bool link_next = flag(c.args, "linkNext", false);
    TZ_SCOPE(c.check_chapter(chapter_id));
    if (!c.owner) return std::unexpected(tool_error(no_owner()));
    auto running = begin_chapter_batch(c.state, BatchKind::Videos, chapter_id);
    if (!running) return std::unexpected(tool_error(running.error()));
    auto plan = plan_chapter_video_batch(c.state.db, chapter_id, link_next);
    if (!plan) return std::unexpected(tool_error(plan.error()));
    run_after_reply(c.owner, [=, owner = c.owner, running = *running, plan = std::move(*plan)](AppState&) {
      (void)run_chapter_video_plan(owner, handle, dir, stamp, plan, model);
    });
    return Json{
        {"ok", true},
        {"note",
         "已提交本章逐镜图生视频任务，用 list_chapter_media_tasks 轮询 status / result_absolute_path"}};
  });
  r.plug("generate_shot_audio", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(shot_id, require_i64(c.args, "shotId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    const ShotAudioRequest req{shot_id, opt_str(c.args, "model"), file_stamp()};
    TZ_SCOPE(c.check_shot(shot_id));
    return with_absolute_path(synthesize_shot_audio(c.state, *handle, dir, req), dir, "result_path",
                              "result_absolute_path");
  });
  r.plug("generate_chapter_audios", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    const bool allow_unconfigured = flag(c.args, "allowUnconfigured", false);
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    const ChapterAudioRequest req{chapter_id, allow_unconfigured, opt_str(c.args, "model"), file_stamp()};
    TZ_SCOPE(c.check_chapter(chapter_id));
    if (!c.owner) return std::unexpected(tool_error(no_owner()));
    auto running = begin_chapter_batch(c.state, BatchKind::Voices, chapter_id);
    if (!running) return std::unexpected(tool_error(running.error()));
    auto speakable = plan_chapter_dubbing(c.state, req);
    if (!speakable) return std::unexpected(tool_error(speakable.error()));
    run_after_reply(c.owner, [=, running = *running, speakable = std::move(*speakable)](AppState& state) {
      run_chapter_dubbing(state, *handle, dir, req, speakable, running.flag);
    });
    return Json{{"ok", true}, {"note", "已提交本章逐镜配音任务，用 list_chapter_media_tasks 轮询"}};
  });
  r.plug("generate_chapter_film", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(project_id, require_i64(c.args, "projectId"));
    TZ_TRY_ARG(chapter_id, require_i64(c.args, "chapterId"));
    TZ_TRY_ARG(dir, mcp_app_data_dir());
    TZ_TRY_ARG(handle, mcp_app_handle());
    const std::string stamp = file_stamp();
    TZ_SCOPE(c.check_project(project_id));
    TZ_SCOPE(c.check_chapter(chapter_id));
    // The running row at once; list_film_tasks shows it done with its film, or failed with the reason.
    return with_absolute_path(
        film::start_chapter_film(c.owner, handle, dir, project_id, chapter_id, stamp, "fade", 0.3), dir,
        "result_path", "result_absolute_path");
  });
  r.plug("recommend_character_voice", [](ToolCall& c) -> ToolResult {
    TZ_TRY_ARG(character_id, require_i64(c.args, "characterId"));
    TZ_SCOPE(c.check_character(character_id));
    return value_reply(recommend_voice_for_character(c.state, character_id), "voiceId");
  });
}

}  // namespace tz::mcp
