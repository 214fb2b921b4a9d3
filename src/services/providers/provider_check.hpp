// The settings pages' checks of a provider before or after it is saved. A chat provider answers one tiny
// request ("ping"); every other kind gets the endpoint probe, its model not looked at. Nothing is stored and
// nothing retried; the key never appears in an error text.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/providers/chat.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

// One user message "ping", temperature 0, max_tokens 1; the answer is ignored.
Status send_ping(const ChatProviderConfig& config);

// Settings typed into a form: endpoint and key required (trimmed) for every kind, the model for "chat". The
// chat request uses the texts as typed.
Status test_provider_config(std::string_view endpoint, std::string_view model, std::string_view api_key,
                            std::string_view kind);
// A stored provider: NOT_FOUND for an unknown id.
Status test_provider_connection(AppState& state, std::int64_t id);
// A share string, without importing it: its key, `endpoint` (else the share's) and, for chat, `model` (the
// share's own is not used) and `protocol` (else guessed from the endpoint).
Status test_provider_share(std::string_view share, std::string_view endpoint, std::string_view model,
                           std::string_view protocol);

}  // namespace tz
