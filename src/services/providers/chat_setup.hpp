// The chat configuration of one writing request, resolved before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/providers/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

// The request's provider, else the chat provider chosen for the kind "chat" (ProviderNotConfigured when
// there is none), with `model` as override when not blank. The database lock is held for the reads only.
Result<ChatProviderConfig> resolve_request_chat(AppState& state, std::optional<std::int64_t> provider_id,
                                                const std::optional<std::string>& model = std::nullopt);

}  // namespace tz
