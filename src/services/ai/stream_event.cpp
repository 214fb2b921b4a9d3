/*
 * Builds the events of a streamed writing request, writes them as JSON text and sends them to the
 * interface. Delivery failures are swallowed, so the returned text or error is what a caller can
 * rely on. The workspace hooks send a piece and then answer whether to stop, while stream_to_event
 * runs a whole request and closes it with a done or an error event.
 */
#include "services/ai/stream_event.hpp"

#include "services/app_state.hpp"
#include "services/providers/stream.hpp"
#include "shared/app_handle.hpp"
#include "shared/json_out.hpp"

namespace tz {

StreamEvent stream_event_delta(std::string_view text) {
  return {"delta", std::string(text), std::nullopt};
}
StreamEvent stream_event_done(std::string text) {
  return {"done", std::move(text), std::nullopt};
}
StreamEvent stream_event_error(std::string text) {
  return {"error", std::move(text), std::nullopt};
}
StreamEvent stream_event_error(const AppError& err) {
  return stream_event_error(err.display());
}

std::string stream_event_json(const StreamEvent& ev) {
  // One of these goes out for every piece of a stream: written straight out, as a tree's dump would write it.
  std::string out;
  // Fixed parts take 17 bytes and the two pairs of quotation marks 4, so 24 covers an event
  // without escapes or notice; longer ones just grow the string.
  out.reserve(ev.kind.size() + ev.text.size() + 24);
  out += R"({"kind":)";
  json::append_string(out, ev.kind);
  out += R"(,"text":)";
  json::append_string(out, ev.text);
  // Without a notice the key is left out altogether, not written as null.
  if (ev.notice) {
    out += R"(,"notice":)";
    json::append_string(out, *ev.notice);
  }
  out += '}';
  return out;
}

void emit_stream_event(AppHandle& handle, std::string_view event, const StreamEvent& ev) {
  try {
    handle.emit(std::string(event), stream_event_json(ev));
  } catch (...) {
    // No window or the page gone: the text still reaches the caller at the end.
  }
}

bool is_workspace_cancelled(AppState* state) {
  if (!state) return false;
  try {
    return state->cancel_flags.is_cancelled(kWorkspaceCancelKey);
  } catch (...) {
    return false;
  }
}

bool emit_stream_delta(AppHandle& handle, AppState* state, std::string_view event, std::string_view piece) {
  emit_stream_event(handle, event, stream_event_delta(piece));
  // Asked after sending, so the piece that was in hand when the user stopped is still shown.
  return is_workspace_cancelled(state);
}

bool emit_chapter_stream_delta(bool& received, AppHandle& handle, AppState* state, std::string_view piece) {
  // Set before the send, so it holds even when the event cannot be delivered.
  received = true;
  return emit_stream_delta(handle, state, kEventChapterStream, piece);
}

Result<std::string> stream_to_event(AppHandle& handle, std::string_view event,
                                    const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, const ChatParams& params,
                                    const std::function<bool()>& stop) {
  auto reply = stream_chat_reply(
      config, messages, params,
      [&](std::string_view piece) {
        emit_stream_event(handle, event, stream_event_delta(piece));
        // An empty std::function throws when called, hence the test first. The same function also
        // goes to stream_chat_reply, which covers the waits when no piece arrives.
        return stop && stop() ? StreamControl::Stop : StreamControl::Continue;
      },
      stop);
  if (!reply) {
    emit_stream_event(handle, event, stream_event_error(reply.error()));
    return fail(reply.error());
  }
  // The done event copies the text, so it has to go out before the text is moved to the caller.
  emit_stream_event(handle, event, stream_event_done(reply->text));
  return std::move(reply->text);
}

}  // namespace tz
