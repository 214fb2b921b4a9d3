// What streamed writing requests tell the interface: the StreamEvent payload of the three stream events, its
// constructors, and the delta hook of the workspace streams, which also answers whether the user stopped
// them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace tz {

class AppHandle;
struct AppState;
struct ChatMessage;
struct ChatParams;
struct ChatProviderConfig;

inline constexpr const char* kEventChapterStream = "ai://chapter-stream";
inline constexpr const char* kEventStream = "ai://stream";
inline constexpr const char* kEventOutlineStream = "ai://outline-stream";
// The cancel key shared by the chapter and snippet streams of the workspace.
inline constexpr const char* kWorkspaceCancelKey = "ai:workspace";
// The notice of a done event whose text the provider cut at its output limit.
inline constexpr const char* kCutAtLimitText = "本章超出模型输出上限被截断";

// Payload {kind, text}; kind is "delta", "revising", "done" or "error". A done event whose text is not the
// whole answer (the provider stopped at its output limit) carries a third key, "notice", saying so.
struct StreamEvent {
  std::string kind;
  std::string text;
  std::optional<std::string> notice;

  bool operator==(const StreamEvent&) const = default;
};

StreamEvent stream_event_delta(std::string_view text);
StreamEvent stream_event_done(std::string text);
StreamEvent stream_event_error(std::string text);
// The error event of a failed stream carries the error's display text.
StreamEvent stream_event_error(const AppError& err);

// {"kind":..,"text":..} as compact JSON text.
std::string stream_event_json(const StreamEvent& ev);

// Sends `ev` under `event`; a failure to deliver is dropped so the stream goes on.
void emit_stream_event(AppHandle& handle, std::string_view event, const StreamEvent& ev);

// True once the workspace cancel key has been cancelled after its last registration; false without a state,
// for a key never registered, or when the registry cannot answer.
bool is_workspace_cancelled(AppState* state);

// The delta hook of a workspace stream: a "delta" event with the piece under `event`, then whether the
// stream must stop (the workspace key is cancelled).
bool emit_stream_delta(AppHandle& handle, AppState* state, std::string_view event, std::string_view piece);
// The chapter stream's hook: marks `received`, then as emit_stream_delta on "ai://chapter-stream".
bool emit_chapter_stream_delta(bool& received, AppHandle& handle, AppState* state, std::string_view piece);

// One streamed request shown on `event` as it arrives: a delta per piece, then "done" with the whole text or
// "error" with the failure's text. `stop` (may be empty) is asked after each delta and while the
// request waits for the network; true ends the read at once and
// the text so far is the answer. One attempt, outside the circuit breaker.
Result<std::string> stream_to_event(AppHandle& handle, std::string_view event,
                                    const ChatProviderConfig& config,
                                    const std::vector<ChatMessage>& messages, const ChatParams& params,
                                    const std::function<bool()>& stop = {});

}  // namespace tz
