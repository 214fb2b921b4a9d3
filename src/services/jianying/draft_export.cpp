/*
 * Chooses the chapter's shots that have something to show, lays them end to end on a timeline and
 * writes the result as a draft folder. add_shot fills the shared DraftLists and returns the slot's
 * length, which build_jianying_draft adds up to place the next shot. Segments refer to materials
 * by id, so the two are pushed together. Music is added after the shots because it is cut to their
 * total, and the lists are then moved into the document. Times are in microseconds.
 */
#include "services/jianying/draft_export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/audio_tags.hpp"
#include "platform/image_codec.hpp"
#include "services/ai/content_profile.hpp"
#include "services/film/film_assembly.hpp"
#include "services/jianying/draft_meta.hpp"
#include "services/jianying/draft_objects.hpp"
#include "services/jianying/draft_root.hpp"
#include "services/jianying/mp4_header.hpp"
#include "shared/log.hpp"
#include "shared/utf8.hpp"

namespace tz::jianying {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::jianying";
// Half a second, the floor for measured voice-overs, pictures, clips and music, so a tiny or zero
// length still makes a usable segment.
constexpr std::int64_t kShortest = 500'000;
// A voice-over whose length cannot be read still gets a segment, of 2.5 seconds.
constexpr std::int64_t kUnreadableVoice = 2'500'000;
// Three hours, declared as the length of a still's material. The time it is shown is set by its
// segment. The value does not fit in 32 bits.
constexpr std::int64_t kPhotoDuration = 10'800'000'000;
// The frame size, 9:16 upright, written when a clip's or picture's header gives none.
constexpr std::uint32_t kDefaultWidth = 1080;
constexpr std::uint32_t kDefaultHeight = 1920;

// For text in the document and in messages: JSON needs valid UTF-8, while a path may hold any
// bytes. Files are opened through the path itself, not through this text.
std::string path_text(const fs::path& p) {
  return utf8::to_valid_lossy(p.native());
}

std::string name_or(const fs::path& p, const char* fallback) {
  const fs::path name = p.filename();
  return name.empty() ? fallback : path_text(name);
}

bool blank(const std::optional<std::string>& s) {
  return !s || utf8::trim(*s).empty();
}

// Corners as fractions of the picture, with y growing downwards: (0, 0) to (1, 1) keeps the whole
// picture.
DraftJson crop_json() {
  return DraftJson{{"lower_left_x", 0.0},  {"lower_left_y", 1.0}, {"lower_right_x", 1.0},
                   {"lower_right_y", 1.0}, {"upper_left_x", 0.0}, {"upper_left_y", 0.0},
                   {"upper_right_x", 1.0}, {"upper_right_y", 0.0}};
}

// Clips and stills share this shape and differ in "type". The id is written twice, as "id" and
// "material_id", and is what a segment refers to.
DraftJson picture_material_json(const std::string& id, bool video, std::int64_t duration, std::uint32_t width,
                                std::uint32_t height, const std::string& name, const std::string& path) {
  DraftJson m = DraftJson::object();
  m["audio_fade"] = nullptr;
  m["category_id"] = "";
  m["category_name"] = "local";
  m["check_flag"] = 63487;
  m["crop"] = crop_json();
  m["crop_ratio"] = "free";
  m["crop_scale"] = 1.0;
  m["duration"] = duration;
  m["height"] = height;
  m["id"] = id;
  m["local_material_id"] = "";
  m["material_id"] = id;
  m["material_name"] = name;
  m["media_path"] = "";
  m["path"] = path;
  m["type"] = video ? "video" : "photo";
  m["width"] = width;
  return m;
}

// The style of a subtitle, itself compact JSON inside the document.
std::string subtitle_style_text(const std::string& text) {
  DraftJson style = DraftJson::object();
  style["bold"] = true;
  // nlohmann turns a braced list into an object when each item is a pair starting with a string,
  // else into an array: "solid" becomes an object, "color" an array of three numbers. Adding an
  // item of another form would change the kind.
  style["fill"] = DraftJson{
      {"alpha", 1.0},
      {"content", {{"render_type", "solid"}, {"solid", {{"alpha", 1.0}, {"color", {1.0, 1.0, 1.0}}}}}}};
  style["italic"] = false;
  // One style spans the whole line, so the range must be counted on the same text that is stored
  // beside it.
  style["range"] = DraftJson::array({0, utf8::count(text)});
  style["size"] = 8.0;
  style["strokes"] = DraftJson::array(
      {DraftJson{{"content", {{"solid", {{"alpha", 1.0}, {"color", {0.0, 0.0, 0.0}}}}}}, {"width", 0.08}}});
  style["underline"] = false;
  DraftJson content{{"styles", DraftJson::array({std::move(style)})}, {"text", text}};
  // Invalid UTF-8 in the text is replaced here, where dump would otherwise throw.
  return content.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

DraftJson text_material_json(const std::string& id, const std::string& text) {
  DraftJson m = DraftJson::object();
  m["alignment"] = 1;
  m["check_flag"] = 15;
  m["content"] = subtitle_style_text(text);
  m["force_apply_line_max_width"] = false;
  m["global_alpha"] = 1.0;
  m["id"] = id;
  m["letter_spacing"] = 0.0;
  m["line_feed"] = 1;
  m["line_max_width"] = 0.82;
  m["line_spacing"] = 0.02;
  m["type"] = "subtitle";
  m["typesetting"] = 0;
  return m;
}

// A subtitle segment is a picture segment without speed, source range or HDR settings, drawn low on the
// frame and above the pictures.
DraftJson subtitle_segment_json(const std::string& id, const std::string& material_id, std::int64_t start,
                                std::int64_t duration) {
  // No speed id is given, since the references to extra materials are emptied below.
  DraftJson s = jianying_video_segment_json(id, material_id, start, duration, "");
  s.erase("hdr_settings");
  s["clip"]["transform"]["y"] = -0.75;
  s["extra_material_refs"] = DraftJson::array();
  s["render_index"] = 15000;
  s["source_timerange"] = nullptr;
  return s;
}

// A project that cannot be loaded counts as an ordinary work, so the stricter choice of shots
// applies instead of an error.
bool is_material_work(db::Database& db, std::int64_t project_id) {
  auto project = load_project(db, project_id);
  if (!project || !*project) return false;
  return get_content_profile((*project)->content_type).material_kind() != MaterialKind::none;
}

// Runs before the name is joined to the root, where "a/b" would make nested folders and ".." would
// mean the root's parent. Dots are compared with the whole name, so "v1..2" passes.
Status check_draft_name(const std::string& name) {
  // The editor runs on Windows, where a backslash separates folders too: ..\..\x in its draft list
  // would lead out of the draft root there.
  if (name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..")
    return fail(AppError::invalid_input(fmt::format(
        "草稿名称必须是单个文件夹名（不能含 \"/\" 或 \"\\\"，也不能是 \".\" 或 \"..\"）: {}", name)));
  // A line break or another control character splits the editor's draft list and cannot name a folder
  // on the editor's system.
  for (unsigned char c : name) {
    // As unsigned char, the bytes of a Chinese name are 0x80 and above and pass. As a signed char
    // they would be negative and fall under 0x20.
    if (c < 0x20 || c == 0x7f) return fail(AppError::invalid_input("草稿名称不能含换行、制表符等控制字符"));
  }
  return {};
}

// What the export takes from media headers, read once per file: a library clip filled into many shots, or a
// picture or voice-over several shots share, is opened once for the whole draft.
class MediaHeaders {
 public:
  const std::optional<Mp4Header>& clip(const fs::path& file) {
    return once(clips_, file, [](const fs::path& f) { return read_mp4_header_file(f); });
  }
  const std::optional<image_codec::Size>& picture(const fs::path& file) {
    return once(pictures_, file, [](const fs::path& f) { return image_codec::header_size_by_extension(f); });
  }
  const std::optional<std::int64_t>& audio_us(const fs::path& file) {
    return once(audio_, file, [](const fs::path& f) { return audio_duration_us(f); });
  }

 private:
  template <class V, class Read>
  static const V& once(std::map<fs::path, V>& seen, const fs::path& file, Read read) {
    // try_emplace leaves an existing entry alone, and `fresh` tells that this path is new. A
    // failed read is kept as an empty value, so it is not tried again. References handed out stay
    // valid while other files are added, because a std::map does not move its nodes.
    auto [it, fresh] = seen.try_emplace(file);
    if (fresh) it->second = read(file);
    return it->second;
  }
  std::map<fs::path, std::optional<Mp4Header>> clips_;
  std::map<fs::path, std::optional<image_codec::Size>> pictures_;
  std::map<fs::path, std::optional<std::int64_t>> audio_;
};

// Adds one shot's objects at `position`; answers the shot's length.
std::int64_t add_shot(db::Database& db, const fs::path& data_dir, const StoryboardShot& shot,
                      std::int64_t position, DraftLists& lists, MediaHeaders& headers) {
  // Voice-over: the newest done speech task decides.
  std::optional<fs::path> voice;
  std::int64_t voice_len = 0;
  if (auto stored = film::latest_done_media_path(db, shot.id, "tts")) {
    voice = data_dir / *stored;
    const auto& measured = headers.audio_us(*voice);
    // A measured 0.12 s becomes 0.5 s.
    voice_len = measured ? std::max(*measured, kShortest) : kUnreadableVoice;
  }
  const auto clip = collect_done_shot_media(db, shot.id);

  const std::string picture_speed = new_draft_id();
  lists.speed_materials.push_back(jianying_speed_json(picture_speed));

  // The length for a still, and for a clip without a usable header: the voice-over's length if
  // there is one, else the default for the shot type, where 2.5 s gives 2'500'000.
  std::int64_t picture_len =
      voice ? voice_len : std::llround(film::default_still_seconds(shot.shot_type) * 1'000'000.0);
  const std::string material_id = new_draft_id();
  if (clip) {
    const fs::path full = data_dir / *clip;
    std::uint32_t width = kDefaultWidth, height = kDefaultHeight;
    if (const auto& header = headers.clip(full)) {
      // The length is read only after a video size was found, so a header without one leaves the
      // default size and the length chosen above.
      if (const auto size = mp4_video_size(*header)) {
        width = size->first;
        height = size->second;
        // A movie header without a timescale gives no length: the shot keeps its own.
        if (const auto length = mp4_length_us(*header)) picture_len = *length;
      }
    }
    picture_len = std::max(picture_len, kShortest);
    lists.video_materials.push_back(picture_material_json(material_id, true, picture_len, width, height,
                                                          name_or(full, "video"), path_text(full)));
  } else {
    // A shot without a clip was chosen for its image, so the path is normally set.
    const fs::path full = data_dir / shot.image_path.value_or("");
    const auto& size = headers.picture(full);
    picture_len = std::max(picture_len, kShortest);
    lists.video_materials.push_back(
        picture_material_json(material_id, false, kPhotoDuration, size ? size->width : kDefaultWidth,
                              size ? size->height : kDefaultHeight, name_or(full, "image"), path_text(full)));
  }
  lists.picture_segments.push_back(
      jianying_video_segment_json(new_draft_id(), material_id, position, picture_len, picture_speed));

  // The slot lasts as long as the longer of picture and voice. A 3 s clip with a 4.2 s voice-over
  // takes 4.2 s: the clip is not stretched, its track stays empty for 1.2 s, and the next shot
  // starts after the voice.
  std::int64_t shot_len = picture_len;
  if (voice) {
    const std::string voice_material = new_draft_id();
    const std::string voice_speed = new_draft_id();
    lists.audio_materials.push_back(
        jianying_audio_material_json(voice_material, path_text(*voice), name_or(*voice, "audio"), voice_len));
    lists.speed_materials.push_back(jianying_speed_json(voice_speed));
    lists.voice_segments.push_back(
        jianying_audio_segment_json(new_draft_id(), voice_material, position, 1.0, voice_len, voice_speed));
    shot_len = std::max(picture_len, voice_len);
  }

  // Dialogue comes first, and narration is used when the dialogue is blank. The subtitle stays for
  // the whole slot, not just for the voice.
  std::string subtitle(utf8::trim(shot.dialogue));
  if (subtitle.empty()) subtitle = std::string(utf8::trim(shot.narration));
  if (!subtitle.empty()) {
    const std::string text_id = new_draft_id();
    lists.text_materials.push_back(text_material_json(text_id, subtitle));
    lists.subtitle_segments.push_back(subtitle_segment_json(new_draft_id(), text_id, position, shot_len));
  }
  return shot_len;
}

// The work's music under the whole timeline, when it has a readable file.
void add_music(db::Database& db, const fs::path& data_dir, std::int64_t project_id, std::int64_t total,
               DraftLists& lists) {
  auto project = load_project(db, project_id);
  // Music is optional: a failed load, no path, an empty timeline or a missing file leaves the
  // draft without it and reports nothing.
  if (!project || !*project || !(*project)->bgm_path) return;
  const std::string stored(utf8::trim(*(*project)->bgm_path));
  if (stored.empty() || total <= 0) return;
  const fs::path full = data_dir / stored;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) return;
  // An unreadable length is taken as the timeline's. Over a 90 s timeline, 120 s of music is cut
  // to 90 s, and 60 s plays once and then stops.
  const std::int64_t music_len = std::max(audio_duration_us(full).value_or(total), kShortest);
  const std::string material_id = new_draft_id();
  const std::string speed_id = new_draft_id();
  lists.audio_materials.push_back(
      jianying_audio_material_json(material_id, path_text(full), name_or(full, "bgm"), music_len));
  lists.speed_materials.push_back(jianying_speed_json(speed_id));
  const double volume = std::clamp((*project)->bgm_volume, 0.0, 1.0);
  lists.music_segments.push_back(jianying_audio_segment_json(new_draft_id(), material_id, 0, volume,
                                                             std::min(total, music_len), speed_id));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const JianyingDraftResult& r) {
  j = nlohmann::ordered_json{
      {"draftPath", r.draft_path}, {"draftName", r.draft_name}, {"included", r.included}, {"total", r.total}};
}

// Decides only whether a name was given. Its characters are checked by build_jianying_draft.
std::string draft_name_for(std::int64_t chapter_id, const std::optional<std::string>& given) {
  if (given && !utf8::trim(*given).empty()) return *given;
  return fmt::format("Marvento_ch{}", chapter_id);
}

std::optional<std::int64_t> audio_duration_us(const fs::path& path) {
  const auto ms = audio_tags::duration_ms(path);
  if (!ms) return std::nullopt;
  return *ms * 1000;
}

Result<JianyingDraftResult> build_jianying_draft(db::Database& db, const fs::path& data_dir,
                                                 std::int64_t chapter_id, const std::string& draft_name) {
  // The name, root and shots are settled before the folder is made, so a refusal here leaves
  // nothing on disk.
  if (auto ok = check_draft_name(draft_name); !ok) return fail(ok.error());
  auto root = resolve_jianying_draft_root(db);
  if (!root) return fail(root.error());
  auto shots = load_chapter_shots(db, chapter_id);
  if (!shots) return fail(shots.error());
  // The shots belong to one chapter, so the first one's project stands for them all. The emptiness
  // test must come first, as front() needs an element.
  const bool material = !shots->empty() && is_material_work(db, shots->front().project_id);

  // Pointers into `shots`, which must not be changed while they are in use.
  std::vector<const StoryboardShot*> chosen;
  for (const StoryboardShot& shot : *shots) {
    // An ordinary work needs an image and the status "done"; a finished clip alone does not
    // qualify its shot. A material work takes an image in any status, or a finished clip.
    const bool has_image = !blank(shot.image_path) && (material || shot.status == "done");
    if (has_image || (material && collect_done_shot_media(db, shot.id))) chosen.push_back(&shot);
  }
  if (chosen.empty()) {
    return fail(AppError::invalid_input(
        material ? "本章还没有可导出的分镜，无法导出剪映草稿（请先给分镜填充素材或出图）"
                 : "本章还没有已出图的分镜，无法导出剪映草稿（请先出图）"));
  }

  DraftLists lists;
  std::int64_t position = 0;
  MediaHeaders headers;
  for (const StoryboardShot* shot : chosen)
    position += add_shot(db, data_dir, *shot, position, lists, headers);
  add_music(db, data_dir, chosen.front()->project_id, position, lists);

  // The same id goes into the document, its meta file and the index entry, which ties the three
  // together.
  const std::string document_id = new_document_id();
  const DraftJson doc = jianying_content_json(document_id, position, std::move(lists));

  const fs::path folder = *root / draft_name;
  std::error_code ec;
  // An existing folder is no error, so exporting again under the same name writes into it.
  fs::create_directories(folder, ec);
  if (ec) return fail(AppError::from_errno(ec.value(), path_text(folder)));
  if (auto w = atomic_file::write(folder / "draft_content.json", draft_pretty(doc)); !w)
    return fail(w.error());
  // The index comes last, so it does not point to a draft whose own files failed to be written.
  // Registering returns nothing: the export succeeds even if it fails.
  const DraftMeta meta{folder, *root, draft_name, document_id, position};
  if (auto w = write_jianying_meta_info(meta); !w) return fail(w.error());
  register_jianying_draft(meta);

  log_info(kLogTarget,
           fmt::format("[剪映草稿] 已生成: {} （纳入 {}/{} 镜，总时长 {:.1f}s）", path_text(folder),
                       chosen.size(), shots->size(), static_cast<double>(position) / 1'000'000.0));
  return JianyingDraftResult{path_text(folder), draft_name, chosen.size(), shots->size()};
}

}  // namespace tz::jianying
