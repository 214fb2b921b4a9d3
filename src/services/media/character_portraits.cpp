/*
 * Gives a character a portrait, either drawn by an image provider or copied from a picture the
 * user chose, and later exports it or reads it back as a data URL. Drawing first makes sure the
 * character has an image prompt, generating one if needed, then builds the final prompt with the
 * work's art style in front. Both ways of getting a portrait write the file first and then store
 * its path, relative to the data directory, on the character's row. Export and reading start from
 * that stored path.
 */
#include "services/media/character_portraits.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <vector>

#include "database/character_store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/image_codec.hpp"
#include "services/ai/bible_drafts.hpp"
#include "services/app_state.hpp"
#include "services/media/shot_image_prompt.hpp"
#include "services/providers/provider.hpp"
#include "shared/ascii.hpp"
#include "shared/data_paths.hpp"
#include "shared/log.hpp"
#include "shared/user_file.hpp"
#include "shared/utf8.hpp"

namespace tz {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogTarget = "tessaly_zoriv_lib::services::storyboard";
constexpr const char* kPortraitsDir = "character_refs";
// Used only when the prompt is put together from the character's fields; a stored image prompt is
// not extended with it.
constexpr std::string_view kPortraitSuffix = "正面半身肖像，面部清晰自然";
// These count only when they are the whole trimmed text, since a character such as "无" or "-" also
// occurs in real descriptions.
constexpr std::array<std::string_view, 7> kPlaceholders = {"无", "暂无", "未知", "待补充", "略", "-", "/"};
// These count anywhere inside a text, but only in a short one; see is_placeholder_text.
constexpr std::array<std::string_view, 4> kShortPlaceholderMarks = {"未详", "未描", "未填", "待补"};
constexpr std::size_t kShortPlaceholderChars = 8;

// Makes a blank override the same as none, so a field left empty by the user falls back to the
// default.
std::optional<std::string> text_of(const std::optional<std::string>& s) {
  if (!s || utf8::is_blank(*s)) return std::nullopt;
  return std::string(utf8::trim(*s));
}

Result<Character> live_character(db::Database& db, std::int64_t id) {
  auto c = load_character(db, id);
  if (!c) return fail(c.error());
  // The load can fail, or succeed without finding a character; the second case becomes a not-found
  // error, so callers have only one failure to test.
  if (!*c) return fail(character_not_found(id));
  return std::move(**c);
}

// The trimmed one-liner, relations and appearance that say something (not blank, not a placeholder).
std::vector<std::string_view> described_parts(const Character& c) {
  // The views point into `c`, so the character must outlive the returned list.
  std::vector<std::string_view> parts;
  for (const std::string* field : {&c.one_liner, &c.relations, &c.appearance}) {
    const std::string_view t = utf8::trim(*field);
    if (!t.empty() && !is_placeholder_text(t)) parts.push_back(t);
  }
  return parts;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// The stored portrait path of a character, or InvalidInput when it has none.
Result<std::string> portrait_path_of(const Character& c) {
  // A path of spaces only counts as no portrait.
  if (!c.ref_image_path || utf8::is_blank(*c.ref_image_path))
    return fail(AppError::invalid_input("该角色还没有参考图"));
  return *c.ref_image_path;
}

}  // namespace

bool is_placeholder_text(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  for (std::string_view p : kPlaceholders) {
    if (t == p) return true;
  }
  // The limit is in characters, not bytes, as a Chinese character takes three bytes in UTF-8.
  // "年龄未详" has 4 characters and a mark, so it is a placeholder. "年龄未详，身穿灰色长衫" has 11 and is kept,
  // because the rest of it describes something. Empty text gives false, so callers test for it
  // themselves.
  if (utf8::count(t) > kShortPlaceholderChars) return false;
  for (std::string_view mark : kShortPlaceholderMarks) {
    if (t.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// Fails only when the character cannot be loaded. If no prompt can be generated the status is
// still good, and build_character_ref_prompt works from the plain fields.
Status ensure_character_image_prompt(AppState& state, std::int64_t character_id) {
  auto c = live_character(state.db, character_id);
  if (!c) return fail(c.error());
  // An existing prompt is never replaced, which also saves a call to the text model.
  if (!utf8::is_blank(c->image_prompt)) return {};

  CharacterPromptRequest request;
  request.project_id = c->project_id;
  request.name = c->name;
  if (auto parts = described_parts(*c); !parts.empty()) request.appearance = join(parts, "，");
  if (!c->traits.empty()) request.traits = c->traits;
  auto answer = generate_character_image_prompt(state, request);
  if (!answer) {
    log_warn(kLogTarget, fmt::format("自动生成角色 {} 出图提示词失败（退化身份兜底）: {}", character_id,
                                     answer.error().display()));
    return {};
  }
  // A blank answer is not stored, so the prompt stays empty and the next call tries again. The
  // result of storing is dropped on purpose, because the fallback covers that case too.
  if (auto text = utf8::trim(*answer); !text.empty())
    (void)store_character_image_prompt(state.db, character_id, std::string(text));
  return {};
}

Result<std::string> build_character_ref_prompt(db::Database& db, std::int64_t character_id) {
  auto c = live_character(db, character_id);
  if (!c) return fail(c.error());
  std::string body;
  if (auto look = utf8::trim(c->image_prompt); !look.empty()) {
    body = std::string(look);
  } else {
    // For a character named "林舟" with only the appearance "黑发" filled in, this gives
    // "林舟，黑发，正面半身肖像，面部清晰自然".
    std::vector<std::string_view> parts = {utf8::trim(c->name)};
    for (std::string_view part : described_parts(*c)) parts.push_back(part);
    parts.push_back(kPortraitSuffix);
    body = join(parts, "，");
  }
  return fmt::format("【全片统一画风（务必遵守）】{}\n\n{}", project_art_style(db, c->project_id), body);
}

// More than a read: it may call the text model and store the prompt it gets. The text returned is
// built the same way as the one used for drawing without an override.
Result<std::string> preview_character_ref_prompt(AppState& state, std::int64_t character_id) {
  if (auto ok = ensure_character_image_prompt(state, character_id); !ok) return fail(ok.error());
  return build_character_ref_prompt(state.db, character_id);
}

Result<std::string> create_character_ref_image(AppState& state, const fs::path& data_dir,
                                               const std::string& stamp, std::int64_t character_id,
                                               const std::optional<std::string>& prompt_override,
                                               const std::optional<std::string>& model_override,
                                               const ImageCallControl& control) {
  // Checked before anything is paid for: a portrait of a character that is gone would be drawn and written
  // for no row at all.
  auto character = live_character(state.db, character_id);
  if (!character) return fail(character.error());

  std::string prompt;
  // The caller's own prompt is used alone: no image prompt is generated and no art style line is
  // put in front.
  if (auto own = text_of(prompt_override)) {
    prompt = std::move(*own);
  } else {
    if (auto ok = ensure_character_image_prompt(state, character_id); !ok) return fail(ok.error());
    auto built = build_character_ref_prompt(state.db, character_id);
    if (!built) return fail(built.error());
    prompt = std::move(*built);
  }

  auto provider = resolve_provider_for_kind(state, "image");
  if (!provider) return fail(provider.error());
  // A blank model override falls back to the model set on the provider.
  const ImageClient client = build_image_client({provider->provider.endpoint,
                                                 text_of(model_override).value_or(provider->provider.model),
                                                 std::move(provider->api_key)});

  ImageOptions options = default_image_options();
  options.prompt = std::move(prompt);
  // The negative prompt follows the work's art style even when the main prompt came from the
  // caller.
  options.negative_prompt = negative_prompt_for_style(project_art_style(state.db, character->project_id));
  auto image = text_to_image(client, options, control);
  if (!image) return fail(image.error());

  // The name joins character, stamp and type: character 12 with stamp "S" and a PNG gives
  // "character_refs/12_S.png". The stamp is what tells portraits of one character apart.
  const std::string rel = fmt::format("{}/{}_{}.{}", kPortraitsDir, character_id, stamp, image->ext);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A folder that already exists is not an error here; ec is set only when the folder could not be
  // made.
  if (ec) return fail(AppError::from_errno(ec.value()));
  if (auto written = atomic_file::write(target, image->bytes); !written) return fail(written.error());
  // The row is changed last, so a failed write leaves the character with its former portrait path.
  if (auto stored = store_character_ref_image_path(state.db, character_id, rel); !stored)
    return fail(stored.error());
  return rel;
}

Result<std::string> import_character_ref_image(AppState& state, const fs::path& data_dir,
                                               const std::string& stamp, std::int64_t character_id,
                                               const std::string& src_path) {
  auto character = live_character(state.db, character_id);
  if (!character) return fail(character.error());
  if (!user_file::is_regular_file(src_path)) return fail(AppError::invalid_input("参考图文件不存在"));
  // Capped like every picture that is later read whole: a portrait is sent as a data URL.
  auto src = user_file::open(src_path, user_file::kPictureMaxBytes);
  if (!src) return fail(src.error());
  // Judged by the bytes, not the name: a file that is no picture would be stored and sent to providers.
  if (auto fault = image_codec::chosen_picture_fault(src_path))
    return fail(AppError::invalid_input(fmt::format("参考图无法使用: {}", *fault)));

  // extension() includes the dot, hence the erase: "Photo.JPG" gives "jpg". A name without an
  // extension, or one ending in a dot, gets "png".
  std::string ext = fs::path(src_path).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  ext = ext.empty() ? std::string("png") : ascii::lower(ext);
  const std::string rel = fmt::format("{}/{}_{}.{}", kPortraitsDir, character_id, stamp, ext);
  const fs::path target = data_dir / rel;
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(AppError::from_errno(ec.value()));
  // Copies from the file opened above, the one the size cap was applied to.
  if (auto copied = src->copy_to(target); !copied) return fail(copied.error());
  if (auto stored = store_character_ref_image_path(state.db, character_id, rel); !stored)
    return fail(stored.error());
  return rel;
}

Status export_character_ref_image(AppState& state, const fs::path& data_dir, std::int64_t character_id,
                                  const std::string& dest_path) {
  auto character = live_character(state.db, character_id);
  if (!character) return fail(character.error());
  auto stored = portrait_path_of(*character);
  if (!stored) return fail(stored.error());
  // Adds the export prefix to failures of the copy itself. A missing character or portrait is
  // returned above with its own message.
  auto failed = [](const AppError& e) {
    return fail(AppError::custom(fmt::format("导出参考图失败: {}", e.text())));
  };
  // The destination is checked before the portrait is looked up on disk, so a bad path is reported
  // first.
  if (auto ok = user_file::check_path(dest_path); !ok) return failed(ok.error());
  auto file = data_paths::resolve_media(data_dir, *stored);
  if (!file) return failed(file.error());
  auto src = user_file::open(*file, user_file::kMediaMaxBytes);
  if (!src) return failed(src.error());
  if (auto copied = src->copy_to(dest_path); !copied) return failed(copied.error());
  return {};
}

Result<std::string> read_character_ref_image(AppState& state, const fs::path& data_dir,
                                             std::int64_t character_id) {
  auto character = live_character(state.db, character_id);
  if (!character) return fail(character.error());
  auto stored = portrait_path_of(*character);
  if (!stored) return fail(stored.error());
  auto url = read_stored_image_data_url(data_dir, *stored);
  // A stored path outside the media folders is never read; for the caller it is a portrait it cannot read.
  if (!url && url.error().is(AppError::Kind::InvalidInput)) return fail(AppError::io(url.error().text()));
  return url;
}

}  // namespace tz
