// The streamed outline of a new or existing work: the content profile's outline prompt, the work's style,
// and the answer shown on "ai://outline-stream" while the model writes it.
#pragma once

#include "services/ai/content_profile.hpp"
#include "shared/error.hpp"

namespace tz {

class AppHandle;
struct AppState;

inline constexpr float kOutlineTemperature = 0.7f;

// The outline text exactly as the model wrote it. A provider that cannot be resolved fails before any event;
// after that the stream sends its deltas, then one "done" with the whole text or one "error". One attempt,
// outside the circuit breaker, and it cannot be cancelled.
Result<std::string> generate_outline_stream(AppState& state, AppHandle& handle,
                                            const OutlineRequest& request);

}  // namespace tz
