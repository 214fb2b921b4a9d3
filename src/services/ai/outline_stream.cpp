/*
 * Builds the outline prompt for a content type, adds the work's style when a project is named, and
 * streams the model's reply to the outline event.
 */
#include "services/ai/outline_stream.hpp"

#include "services/ai/prompt_helpers.hpp"
#include "services/ai/stream_event.hpp"
#include "services/providers/chat_setup.hpp"

namespace tz {

Result<std::string> generate_outline_stream(AppState& state, AppHandle& handle,
                                            const OutlineRequest& request) {
  auto config = resolve_request_chat(state, request.provider_id, request.model);
  if (!config) return fail(config.error());

  // A request without a content type is treated as a novel.
  const ContentProfile& profile = get_content_profile(request.content_type.value_or("novel"));
  std::vector<ChatMessage> messages = profile.outline_messages(request);
  if (request.project_id) {
    auto [style, sample] = load_project_style(state, *request.project_id);
    // Must follow the building of the messages, since it extends their system message; empty style
    // texts change nothing.
    append_style_to_system(messages, style, sample);
  }

  ChatParams params;
  params.temperature = kOutlineTemperature;
  return stream_to_event(handle, kEventOutlineStream, *config, messages, params);
}

}  // namespace tz
