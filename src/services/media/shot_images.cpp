/*
 * Draws storyboard stills through an image provider and keeps three things in step: the picture
 * file, the shot's record and the media task row, with progress events for the interface. A single
 * draw gathers prompt, seed and reference pictures, opens a task row, calls the provider, writes
 * the file, checks its size and then points the shot at it. The chapter batch claims its slot,
 * plans the drawable shots and runs that single draw for them in turn, sharing one cancel flag. A
 * separate check fails done shots whose file no longer holds up, and two readers turn pictures
 * into data URLs.
 */
#include "services/media/shot_images.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "database/media_task_store.hpp"
#include "platform/atomic_file.hpp"
#include "services/app_state.hpp"
#include "services/media/chapter_batch.hpp"
#include "services/media/media_progress.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/providers/provider.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/data_paths.hpp"
#include "shared/json_out.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::storyboard";
constexpr const char* kImagesDir = "storyboard_images";
constexpr const char* kImageKind = "image";
// Compared with the whole trimmed visual kind, so a longer word that merely contains one of these
// is still drawable.
constexpr std::string_view kFootageKinds[] = {"实拍", "产品实拍", "使用场景", "录屏", "课件"};
// Smallest file the chapter check accepts: 1024 bytes passes, 1023 counts as damaged.
constexpr std::uintmax_t kSoundImageBytes = 1024;
constexpr std::uint64_t kPickedPictureMaxBytes = 20ull * 1024 * 1024;

// The whole trimmed text must be one integer that fits 64 bits: " 42 " gives 42, while "42a",
// "4.2", blank text or an overflowing number give no seed, and the draw goes on without one.
std::optional<std::int64_t> seed_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = utf8::trim(*text);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Blank text counts as absent, so an override of spaces falls back to the composed prompt or the
// provider's model instead of replacing it.
std::optional<std::string> text_of(const std::optional<std::string>& s) {
  if (!s || utf8::is_blank(*s)) return std::nullopt;
  return std::string(utf8::trim(*s));
}

// The failure of a drawn image: the shot loses its picture, the row and the interface learn why.
void record_failure(AppState& state, AppHandle& handle, std::int64_t task_id, std::int64_t shot_id,
                    const std::string& text, bool reset_shot) {
  // Callers pass false when the shot should keep the picture it had. Results of both updates are
  // dropped, so the caller still returns the original error.
  if (reset_shot) (void)set_shot_image(state.db, shot_id, std::nullopt, "failed", std::nullopt);
  (void)mark_media_task_failed(state.db, task_id, text);
  emit_media_progress(handle, task_id, shot_id, kImageKind, "failed", "", text);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ImageProgress& p) {
  j = nlohmann::ordered_json::object();
  j["shotId"] = p.shot_id;
  j["index"] = p.index;
  j["total"] = p.total;
  j["phase"] = p.phase;
  j["ok"] = p.ok;
  j["error"] = p.error;
}

// Turns an exception from building or sending the event into false; the batch ignores the result,
// so a lost event does not stop the drawing.
bool emit_image_progress(AppHandle& handle, const ImageProgress& p) {
  try {
    handle.emit(kImageProgressEvent, json::dump(nlohmann::ordered_json(p)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_ai_drawable_shot(const StoryboardShot& shot) {
  if (utf8::is_blank(shot.image_prompt)) return false;
  const std::string_view kind = utf8::trim(shot.visual_kind);
  for (std::string_view footage : kFootageKinds) {
    if (kind == footage) return false;
  }
  return true;
}

// Failures before the task row is inserted return the error without touching the shot or sending
// an event. Once the row exists, a provider or file failure is also recorded on it and announced.
Result<StoryboardShot> generate_shot_image_file(AppState& state, AppHandle& handle, const fs::path& data_dir,
                                                const ShotImageRequest& request, const CancelFlag& cancel) {
  const std::int64_t shot_id = request.shot_id;
  auto loaded = load_shot(state.db, shot_id);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(shot_not_found(shot_id));
  const StoryboardShot& shot = **loaded;
  const std::optional<std::string> prompt_override = text_of(request.prompt_override);
  // An override alone is enough to draw a shot that has no prompt of its own.
  if (utf8::is_blank(shot.image_prompt) && !prompt_override)
    return fail(AppError::invalid_input("该分镜还没有出图提示词，请先生成/填写"));

  auto provider = resolve_provider_for_kind(state, "image");
  if (!provider) return fail(provider.error());
  const std::int64_t provider_id = provider->provider.id;
  const std::optional<std::string> model_override = text_of(request.model_override);
  // The key is moved into the client, so the provider's copy must not be used after this.
  const ImageClient client =
      build_image_client({provider->provider.endpoint, model_override.value_or(provider->provider.model),
                          std::move(provider->api_key)});

  ImageOptions options = default_image_options();
  // The override replaces the whole composed prompt, style and character sections included; the
  // negative prompt, seed and references still come from the shot.
  options.prompt = prompt_override ? *prompt_override : compose_shot_image_prompt(state.db, shot);
  options.negative_prompt = shot_negative_prompt(state.db, shot);
  options.seed = seed_of(shot.seed);
  // Portraits come first, then the scene still, then the extras; with the limits of the three
  // helpers that is at most 3 + 1 + 6 = 10 pictures.
  options.ref_images = collect_character_ref_images(state.db, data_dir, shot.project_id, shot.characters);
  if (auto scene = find_scene_ref_image(state.db, data_dir, shot))
    options.ref_images.push_back(std::move(*scene));
  for (auto& extra : extra_ref_images(state.db, data_dir, shot_id, request.extra_ref_shot_ids,
                                      request.extra_ref_image_paths))
    options.ref_images.push_back(std::move(extra));

  auto task = insert_media_task(state.db, shot_id, kImageKind, provider_id);
  if (!task) return fail(task.error());
  const std::int64_t task_id = *task;
  emit_media_progress(handle, task_id, shot_id, kImageKind, "submit", "", "");

  ImageCallControl control;
  // The callback holds its own copy of the flag handle. Without a flag no stop callback is set,
  // since calling it would dereference null.
  if (cancel) control.stop = [cancel] { return cancel->load(); };
  auto image = text_to_image(client, options, control);
  // Released at once: a base64 reference can be megabytes, and the rest of the job does not need them.
  std::vector<std::string>().swap(options.ref_images);
  // Checked before the general failure branch, which would mark the shot failed and drop its
  // picture.
  if (!image && image.error().is(AppError::Kind::Cancelled)) {
    (void)mark_media_task_cancelled(state.db, task_id);
    emit_media_progress(handle, task_id, shot_id, kImageKind, "cancelled", "", "已取消");
    log_info(kLogTarget, fmt::format("分镜 {} 出图已取消", shot_id));
    return fail(std::move(image.error()));
  }
  if (!image) {
    // The text is taken before the error is moved into the return value.
    const std::string text = image.error().display();
    record_failure(state, handle, task_id, shot_id, text, true);
    log_warn(kLogTarget, fmt::format("分镜 {} 出图失败: {}", shot_id, text));
    return fail(std::move(image.error()));
  }

  // The record stores this relative path, not the absolute one. Project 3, chapter 7, shot 42,
  // stamp "b_0" and ext "png" give storyboard_images/3/7/shot_42_b_0.png; a redraw with another
  // stamp gets its own file.
  const std::string rel = fmt::format("{}/{}/{}/shot_{}_{}.{}", kImagesDir, shot.project_id, shot.chapter_id,
                                      shot_id, request.stamp, image->ext);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A directory that cannot be created skips the write and joins the same failure path below.
  Status written =
      ec ? Status(fail(AppError::from_errno(ec.value()))) : atomic_file::write(target, image->bytes);
  if (!written) {
    // The picture is paid for but cannot be kept: the row ends failed rather than pending for good (nothing
    // resumes image rows); the shot keeps what it had.
    record_failure(state, handle, task_id, shot_id, written.error().display(), false);
    return fail(std::move(written.error()));
  }

  // The size on disk must equal the bytes received before the shot may point at the file. On error
  // file_size returns the largest value, so the message reports 0 instead.
  const std::uintmax_t on_disk = fs::file_size(target, ec);
  if (ec || on_disk != image->bytes.size()) {
    const std::string text =
        fmt::format("出图落盘校验失败：应写入 {} 字节，实际 {} 字节（磁盘空间不足或写入被中断）",
                    image->bytes.size(), ec ? std::uintmax_t{0} : on_disk);
    // This call overwrites ec, so the message that depends on it is built first.
    fs::remove(target, ec);
    record_failure(state, handle, task_id, shot_id, text, true);
    log_error(kLogTarget, fmt::format("分镜 {} {}", shot_id, text));
    return fail(AppError::custom(text));
  }

  const std::optional<std::string> seed =
      image->seed ? std::optional<std::string>(std::to_string(*image->seed)) : std::nullopt;
  // The shot is updated before the done event goes out, so a listener that reloads on the event
  // finds the new path.
  if (auto stored = set_shot_image(state.db, shot_id, rel, "done", seed); !stored)
    return fail(stored.error());
  (void)mark_media_task_done(state.db, task_id, rel);
  emit_media_progress(handle, task_id, shot_id, kImageKind, "done", rel, "");

  // The copy loaded at the start predates the drawing, so the answer is read again.
  auto after = load_shot(state.db, shot_id);
  if (!after) return fail(after.error());
  if (!*after) return fail(shot_not_found(shot_id));
  return std::move(**after);
}

// No drawable shot is an error rather than an empty batch, so the caller does not report a
// finished run that drew nothing.
Result<std::vector<std::int64_t>> plan_chapter_shot_images(db::Database& db, std::int64_t chapter_id) {
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  std::vector<std::int64_t> batch;
  for (const StoryboardShot& s : *shots) {
    if (is_ai_drawable_shot(s)) batch.push_back(s.id);
  }
  if (batch.empty())
    return fail(AppError::invalid_input("本章没有可 AI 出图的分镜（实拍类镜头请用「一键铺满/填充素材」）"));
  return batch;
}

void run_chapter_shot_images(AppState& state, AppHandle& handle, const fs::path& data_dir,
                             const std::vector<std::int64_t>& batch,
                             const std::optional<std::string>& model_override, const std::string& base_stamp,
                             const CancelFlag& cancel) {
  const auto total = static_cast<std::int64_t>(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Catches a flag set between two shots; one set during a provider call comes back as Cancelled
    // below.
    if (cancel && cancel->load()) break;
    const std::int64_t shot_id = batch[i];
    const auto index = static_cast<std::int64_t>(i) + 1;
    // The position shown is 1-based while the stamp is 0-based: the first shot with base "b"
    // reports index 1 and is stamped "b_0".
    emit_image_progress(handle, {shot_id, index, total, "start", true, ""});
    ShotImageRequest request;
    request.shot_id = shot_id;
    request.model_override = model_override;
    request.stamp = fmt::format("{}_{}", base_stamp, i);
    auto drawn = generate_shot_image_file(state, handle, data_dir, request, cancel);
    // A cancelled shot ends the batch with no "done" event after its "start".
    if (!drawn && drawn.error().is(AppError::Kind::Cancelled)) break;
    emit_image_progress(handle, {shot_id, index, total, "done", drawn.has_value(),
                                 drawn ? std::string() : drawn.error().display()});
  }
}

Result<std::vector<StoryboardShot>> generate_chapter_shot_images(
    AppState& state, AppHandle& handle, const fs::path& data_dir, std::int64_t chapter_id,
    const std::optional<std::string>& model_override, const std::string& base_stamp) {
  // Claimed before planning, so a second picture batch for the chapter is refused before any shot
  // is loaded.
  auto running = begin_chapter_batch(state, BatchKind::Images, chapter_id);
  if (!running) return fail(running.error());
  auto batch = plan_chapter_shot_images(state.db, chapter_id);
  if (!batch) return fail(batch.error());
  // Failures of single shots are not returned from here; they show in the progress events and in
  // the shots reloaded next.
  run_chapter_shot_images(state, handle, data_dir, *batch, model_override, base_stamp, running->flag);
  return load_chapter_shots(state.db, chapter_id);
}

Result<std::uint64_t> reconcile_chapter_images(AppState& state, const fs::path& data_dir,
                                               std::int64_t chapter_id) {
  auto shots = load_chapter_shots(state.db, chapter_id);
  if (!shots) return fail(shots.error());
  std::uint64_t failed = 0;
  for (const StoryboardShot& s : *shots) {
    // Shots that are not done, or have no path, have no file to verify and stay as they are.
    if (s.status != "done" || !s.image_path || utf8::is_blank(*s.image_path)) continue;
    const std::string_view path = utf8::trim(*s.image_path);
    // Only files inside the media folders count: a stored path elsewhere is as good as missing.
    auto file = data_paths::resolve_media(data_dir, path);
    std::error_code ec;
    // The order matters: the path must resolve and be a regular file before its size is asked. The
    // final check of ec is needed because a failed file_size returns a huge number that would pass
    // the minimum.
    const bool sound =
        file && fs::is_regular_file(*file, ec) && fs::file_size(*file, ec) >= kSoundImageBytes && !ec;
    if (sound) continue;
    (void)set_shot_image(state.db, s.id, std::nullopt, "failed", std::nullopt);
    if (auto rows = load_shot_media_tasks(state.db, s.id, kImageKind)) {
      for (const MediaTask& t : *rows) {
        // Rows that ended otherwise keep their own status and reason.
        if (t.status == "done")
          (void)mark_media_task_failed(state.db, t.id,
                                       "出图文件缺失或损坏（0 字节/内容不完整），已标为失败，请重新出图");
      }
    }
    log_warn(kLogTarget, fmt::format("分镜 {} 出图对账失败（{} 缺失或损坏），已标记为待重出", s.id, path));
    // Counts shots, not task rows: one shot with two done rows adds 1.
    ++failed;
  }
  return failed;
}

// Uses the reader for stored paths, which is confined to the media folders, unlike the one for
// picked files below.
Result<std::string> load_shot_image_data_url(db::Database& db, const fs::path& data_dir,
                                             std::int64_t shot_id) {
  auto shot = load_shot(db, shot_id);
  if (!shot) return fail(shot.error());
  if (!*shot) return fail(shot_not_found(shot_id));
  const std::optional<std::string>& path = (*shot)->image_path;
  if (!path || utf8::is_blank(*path)) return fail(AppError::invalid_input("该分镜还没有出图"));
  return read_stored_image_data_url(data_dir, *path);
}

Result<std::string> read_image_file_as_data_url(const std::string& path) {
  const std::string trimmed(utf8::trim(path));
  if (auto ok = user_file::check_path(trimmed); !ok) return fail(ok.error());
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) != 0) {
    // A missing file, or a path that runs through something that is not a folder, gets a readable
    // message; other causes keep their system error.
    if (errno == ENOENT || errno == ENOTDIR) return fail(AppError::invalid_input("图片文件不存在"));
    return fail(AppError::from_errno(errno));
  }
  // Refuses an oversized file before reading it. The same limit goes to the read as well, because
  // the file can grow in between.
  if (static_cast<std::uint64_t>(st.st_size) > kPickedPictureMaxBytes)
    return fail(AppError::invalid_input("图片过大（超过 20MB）"));
  auto bytes = user_file::read_all(trimmed, kPickedPictureMaxBytes);
  if (!bytes) return fail(bytes.error());
  const std::string name = fs::path(trimmed).filename().string();
  // The last dot decides: "a.b.JPG" gives "jpg", and a name without a dot gives an empty
  // extension.
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : ascii::lower(name.substr(dot + 1));
  // The type follows the extension, not the content; an unknown or empty extension is labelled
  // png.
  const char* type = ext == "webp"                   ? "image/webp"
                     : ext == "jpg" || ext == "jpeg" ? "image/jpeg"
                     : ext == "gif"                  ? "image/gif"
                                                     : "image/png";
  return fmt::format("data:{};base64,{}", type, base64::encode(*bytes));
}

}  // namespace tz
