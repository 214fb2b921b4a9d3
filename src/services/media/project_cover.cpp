/*
 * Draws a book cover and makes it the work's current one. The prompt is the caller's or one put
 * together from the work's own fields; the picture goes from the image provider to a new file and
 * then to the database. Each step returns early on failure, and the row is changed last, so the
 * stored path changes only once the new file has been written.
 */
#include "services/media/project_cover.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "database/project_store.hpp"
#include "platform/atomic_file.hpp"
#include "services/app_state.hpp"
#include "services/project/project_media.hpp"
#include "services/providers/provider.hpp"
#include "shared/time_stamp.hpp"
#include "shared/utf8.hpp"

namespace tz {

// Blank fields leave no stray comma: with only a title, the opening is followed directly by
// "，作品《…》" and then the closing part.
std::string build_cover_prompt(const Project& project) {
  std::string prompt = "竖版小说书籍封面插画";
  if (auto genre = utf8::trim(project.genre); !genre.empty()) prompt += fmt::format("，{}题材", genre);
  if (auto title = utf8::trim(project.title); !title.empty()) prompt += fmt::format("，作品《{}》", title);
  if (auto summary = utf8::trim(project.summary); !summary.empty()) prompt += fmt::format("，{}", summary);
  prompt += "，氛围契合、构图精美、高质量插画，画面不含任何文字";
  return prompt;
}

Result<std::string> generate_project_cover(AppState& state, const AppHandle& handle, std::int64_t project_id,
                                           const std::optional<std::string>& prompt,
                                           const ImageCallControl& control) {
  auto data_dir = resolve_app_data_dir(handle);
  if (!data_dir) return fail(data_dir.error());
  const std::string stamp = time_stamp::compact_now();

  auto project = load_project(state.db, project_id);
  if (!project) return fail(project.error());
  // An unknown work is refused before the provider is called.
  if (!*project) return fail(work_not_found(project_id));

  std::string text;
  if (prompt && !utf8::is_blank(*prompt)) {
    text = std::string(utf8::trim(*prompt));
  } else {
    text = build_cover_prompt(**project);
  }

  auto provider = resolve_provider_for_kind(state, "image");
  if (!provider) return fail(provider.error());
  // The key is moved out, so provider->api_key must not be read after this.
  const ImageClient client = build_image_client(
      {provider->provider.endpoint, provider->provider.model, std::move(provider->api_key)});
  ImageOptions options = default_image_options();
  options.prompt = std::move(text);
  auto image = text_to_image(client, options, control);
  if (!image) return fail(image.error());

  const std::string ext = image->ext.empty() ? std::string("png") : image->ext;
  // place_new_cover works out the target and the relative path; the lambda only writes the bytes
  // to the target it is given.
  auto rel = place_new_cover(*data_dir, project_id, stamp, ext, [&](const std::filesystem::path& target) {
    return atomic_file::write_new(target, image->bytes);
  });
  if (!rel) return fail(rel.error());

  if (auto stored = store_project_cover_path(state.db, project_id, *rel); !stored) return fail(stored.error());
  return rel;
}

}  // namespace tz
