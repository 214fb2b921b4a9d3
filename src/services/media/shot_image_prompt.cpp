/*
 * Gathers what an image request for a storyboard shot needs: the prompt, the negative prompt and
 * reference pictures as data URLs. The art style feeds both prompts, so the two agree on drawn or
 * photographic looks. Reference pictures are optional: one that can't be loaded is left out and
 * the rest still go. The preview runs the same builders and returns their output without drawing
 * anything.
 */
#include "services/media/shot_image_prompt.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>

#include "database/character_store.hpp"
#include "database/project_store.hpp"
#include "database/storyboard_store.hpp"
#include "services/app_state.hpp"
#include "services/media/shot_language.hpp"
#include "services/project/project_media.hpp"
#include "shared/ascii.hpp"
#include "shared/base64.hpp"
#include "shared/data_paths.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

const std::string_view kBuiltInArtStyle =
    "韩式网漫（webtoon）画风，明确的动漫二次元人物：面部为动漫脸——二次元五官、干净描线、赛璐璐/"
    "柔和厚涂上色、非写实皮肤（无毛孔、无真实皮肤质感）；人体结构、身材比例与姿态动态写实自然、有张力；平面插"
    "画式背景、均匀柔和打光、无景深虚化，通透明亮色彩，高清高细节，竖屏半身";

namespace {

namespace fs = std::filesystem;

// Latin markers must be written in lower case, because they are searched for in a lowered copy of
// the style.
constexpr std::string_view kAnimeMarkers[] = {"动漫", "二次元", "卡通",  "赛璐璐",  "漫画",
                                              "插画", "国漫",   "厚涂",  "2.5d",    "webtoon",
                                              "网漫", "韩漫",   "anime", "cartoon", "zoriv"};
constexpr std::string_view kBaseNegative =
    "低质量，模糊，畸形，比例失调，多余手指，多余肢体，水印，文字，签名";
// The closing {} takes kBaseNegative. Both lists are used as format strings, so a literal brace
// added to one would have to be doubled.
constexpr std::string_view kAgainstPhotos =
    "真人照片，写实摄影，实拍，photorealistic，realistic "
    "photo，真人脸，写实五官，真实皮肤质感，皮肤毛孔，semi-realistic，hyperrealistic，3D "
    "render，写真，肖像照，人脸写实特写，浅景深，背景虚化，bokeh，证件照，{}";
constexpr std::string_view kAgainstAnime =
    "动漫，卡通，二次元，赛璐璐，插画，漫画风，手绘，线稿，cel shading，anime，cartoon，illustration，2d，{}";

// Each limit covers its own source, so one kind of reference can't use up the places of another.
constexpr std::size_t kMaxCharacterRefs = 3;
constexpr std::size_t kMaxExtraShotRefs = 3;
constexpr std::size_t kMaxExtraFileRefs = 3;

// By the text after the last "." of the path, ASCII case ignored.
std::string_view picture_type(std::string_view path) {
  // Without a dot the whole text is compared, so a bare "jpg" still counts as JPEG. Unknown
  // endings become PNG; the file's content is not looked at.
  const auto dot = path.rfind('.');
  const std::string ext = ascii::lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

// The type comes from `named`, the path as stored or given, and the bytes from `file`, the path it
// led to.
Result<std::string> read_data_url(const fs::path& file, std::string_view named) {
  auto bytes = user_file::read_all(file, user_file::kPictureMaxBytes);
  if (!bytes) return fail(bytes.error());
  // Encoded in place behind its prefix: a reference picture is megabytes, and a batch sends ten per shot.
  std::string url = fmt::format("data:{};base64,", picture_type(named));
  // Base64 writes 4 characters for every 3 bytes begun: 10 bytes give (10 + 2) / 3 = 4 groups, so
  // 16 characters. Reserving them avoids regrowing a large string.
  url.reserve(url.size() + (bytes->size() + 2) / 3 * 4);
  base64::append(url, *bytes);
  return url;
}

std::optional<std::string> data_url_of(const fs::path& file, std::string_view named) {
  auto url = read_data_url(file, named);
  return url ? std::optional<std::string>(std::move(*url)) : std::nullopt;
}

}  // namespace

// A failed load, a missing project and a blank style all end in the built-in style, so callers get
// a usable text and no error.
std::string project_art_style(db::Database& db, std::int64_t project_id) {
  auto project = load_project(db, project_id);
  if (project && *project) {
    if (auto style = utf8::trim((*project)->art_style); !style.empty()) return std::string(style);
  }
  return std::string(kBuiltInArtStyle);
}

// One marker found anywhere is enough: "Anime film" is lowered to "anime film" and gets the list
// against photos. A style without a marker gets the list against drawings. The built-in style
// contains "动漫" and so falls in the first group.
std::string negative_prompt_for_style(std::string_view style) {
  const std::string lower = ascii::lower(style);
  for (std::string_view marker : kAnimeMarkers) {
    if (lower.find(marker) != std::string::npos)
      return fmt::format(fmt::runtime(kAgainstPhotos), kBaseNegative);
  }
  return fmt::format(fmt::runtime(kAgainstAnime), kBaseNegative);
}

// The blocks run from general to particular: style, scene, camera, characters, picture. Blank
// parts are left out together with their heading.
std::string compose_shot_image_prompt(db::Database& db, const StoryboardShot& shot) {
  std::string out = "【全片统一画风（务必遵守）】";
  out += project_art_style(db, shot.project_id);
  out += "\n\n";
  if (auto scene = utf8::trim(shot.scene); !scene.empty()) {
    out += "【场景锚定（同一地点务必保持一致）】";
    out += scene;
    out += "\n\n";
  }
  if (auto phrases = shot_camera_phrases(shot); !phrases.empty()) {
    out += "【镜头语言】";
    out += phrases;
    out += "\n\n";
  }
  std::vector<std::string> lines;
  if (!shot.characters.empty()) {
    // If the characters can't be loaded, the prompt is built without their block rather than
    // failing.
    if (auto characters = load_characters(db, shot.project_id)) {
      for (const std::string& listed : shot.characters) {
        const std::string_view name = utf8::trim(listed);
        for (const Character& c : *characters) {
          if (utf8::trim(c.name) != name) continue;
          if (auto look = utf8::trim(c.image_prompt); !look.empty())
            lines.push_back(fmt::format("{}：{}", name, look));
          // The first character of that name settles the matter, even when its image prompt is
          // blank; a later namesake is not tried.
          break;
        }
      }
    }
  }
  // With no character lines the shot's own prompt follows as it is, untrimmed and without the 【画面】
  // heading, which serves to set it apart from the character block.
  if (lines.empty()) {
    out += shot.image_prompt;
    return out;
  }
  out += "【角色形象锚定（务必保持一致）】\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += lines[i];
  }
  out += "\n\n【画面】";
  out += utf8::trim(shot.image_prompt);
  return out;
}

std::string shot_negative_prompt(db::Database& db, const StoryboardShot& shot) {
  std::string negative = negative_prompt_for_style(project_art_style(db, shot.project_id));
  // The shot's own terms are added to those of the style and don't replace them.
  if (auto own = utf8::trim(shot.negative_prompt); !own.empty()) negative += fmt::format("，{}", own);
  return negative;
}

std::optional<std::string> image_file_to_data_url(const fs::path& data_dir, std::string_view path) {
  const std::string_view trimmed = utf8::trim(path);
  // An embedded NUL is refused because file calls that take C strings would stop at it, while the
  // picture type would still be read from the whole text.
  if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos) return std::nullopt;
  return data_url_of(data_dir / fs::path(std::string(trimmed)), trimmed);
}

// Keeps the reason for a failure, for callers that must report it; stored_image_data_url below
// turns the same failure into an empty answer.
Result<std::string> read_stored_image_data_url(const fs::path& data_dir, std::string_view stored) {
  auto file = data_paths::resolve_media(data_dir, stored);
  if (!file) return fail(file.error());
  return read_data_url(*file, stored);
}

std::optional<std::string> stored_image_data_url(const fs::path& data_dir, std::string_view stored) {
  const std::string_view trimmed = utf8::trim(stored);
  if (trimmed.empty()) return std::nullopt;
  auto url = read_stored_image_data_url(data_dir, trimmed);
  return url ? std::optional<std::string>(std::move(*url)) : std::nullopt;
}

// The limit counts pictures found, not names: with names A, B, C, D and no portrait for B, the
// answer holds A, C and D. The order follows `names`, and a failed load gives an empty list.
std::vector<std::string> collect_character_ref_images(db::Database& db, const fs::path& data_dir,
                                                      std::int64_t project_id,
                                                      std::span<const std::string> names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  auto characters = load_characters(db, project_id);
  if (!characters) return out;
  // Holds views into the strings of `names`, which must stay unchanged while the loop runs.
  std::set<std::string_view> seen;
  for (const std::string& listed : names) {
    if (out.size() >= kMaxCharacterRefs) break;
    const std::string_view name = utf8::trim(listed);
    // Names are compared after trimming, so "A" and " A" count once.
    if (name.empty() || !seen.insert(name).second) continue;
    for (const Character& c : *characters) {
      if (utf8::trim(c.name) != name) continue;
      if (c.ref_image_path && !utf8::is_blank(*c.ref_image_path)) {
        if (auto url = stored_image_data_url(data_dir, *c.ref_image_path)) out.push_back(std::move(*url));
      }
      break;
    }
  }
  return out;
}

// Looks for the nearest earlier shot of the chapter with the same trimmed scene text and a picture
// path. For a shot at position 5 with matches at 1 and 3, the one at 3 is used. If its file can't
// be read the answer is empty; the one at 1 is not tried instead.
std::optional<std::string> find_scene_ref_image(db::Database& db, const fs::path& data_dir,
                                                const StoryboardShot& shot) {
  const std::string_view scene = utf8::trim(shot.scene);
  if (scene.empty()) return std::nullopt;
  auto shots = load_chapter_shots(db, shot.chapter_id);
  if (!shots) return std::nullopt;
  // Points into `shots`, so that list has to outlive the last use of `best`.
  const StoryboardShot* best = nullptr;
  for (const StoryboardShot& s : *shots) {
    if (s.id == shot.id || s.order_index >= shot.order_index || utf8::trim(s.scene) != scene) continue;
    if (!s.image_path || utf8::is_blank(*s.image_path)) continue;
    // In chapter order: a later candidate with the same position is the one with the higher id.
    if (!best || s.order_index >= best->order_index) best = &s;
  }
  if (!best) return std::nullopt;
  return stored_image_data_url(data_dir, *best->image_path);
}

// Pictures of other shots come first, then files, each group in the order given. Only a picture
// that was really read takes up a place.
std::vector<std::string> extra_ref_images(db::Database& db, const fs::path& data_dir, std::int64_t shot_id,
                                          std::span<const std::int64_t> shot_ids,
                                          std::span<const std::string> paths) {
  std::vector<std::string> out;
  std::set<std::int64_t> seen;
  std::size_t from_shots = 0;
  for (std::int64_t id : shot_ids) {
    if (from_shots >= kMaxExtraShotRefs) break;
    // The shot can't be its own reference. The id is noted before loading, so a repeated id is not
    // loaded twice even if the first try gave nothing.
    if (id == shot_id || !seen.insert(id).second) continue;
    auto other = load_shot(db, id);
    if (!other || !*other || !(*other)->image_path || utf8::is_blank(*(*other)->image_path)) continue;
    if (auto url = stored_image_data_url(data_dir, *(*other)->image_path)) {
      out.push_back(std::move(*url));
      ++from_shots;
    }
  }
  std::size_t from_files = 0;
  for (const std::string& path : paths) {
    if (from_files >= kMaxExtraFileRefs) break;
    if (utf8::is_blank(path)) continue;
    if (auto url = image_file_to_data_url(data_dir, path)) {
      out.push_back(std::move(*url));
      ++from_files;
    }
  }
  return out;
}

// The keys are in snake_case, unlike those of the progress event, and whoever reads the preview
// depends on these spellings.
void to_json(nlohmann::ordered_json& j, const ShotImagePreview& p) {
  j = nlohmann::ordered_json::object();
  j["prompt"] = p.prompt;
  j["negative_prompt"] = p.negative_prompt;
  j["ref_images"] = p.ref_images;
}

// Fails only when the data folder or the shot can't be had; missing references just shorten the
// list. Character portraits come first and the scene picture last, so there are at most 3 + 1 = 4.
Result<ShotImagePreview> preview_shot_image(AppState& state, const AppHandle& handle, std::int64_t shot_id) {
  auto data_dir = resolve_app_data_dir(handle);
  if (!data_dir) return fail(data_dir.error());
  auto shot = load_shot(state.db, shot_id);
  if (!shot) return fail(shot.error());
  if (!*shot) return fail(shot_not_found(shot_id));
  ShotImagePreview p;
  p.prompt = compose_shot_image_prompt(state.db, **shot);
  p.negative_prompt = shot_negative_prompt(state.db, **shot);
  p.ref_images = collect_character_ref_images(state.db, *data_dir, (*shot)->project_id, (*shot)->characters);
  if (auto scene = find_scene_ref_image(state.db, *data_dir, **shot))
    p.ref_images.push_back(std::move(*scene));
  return p;
}

}  // namespace tz
