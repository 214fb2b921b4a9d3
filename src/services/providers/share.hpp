// Provider share strings: one line carrying a provider's settings (and optionally its key), plain or sealed
// with a passphrase, plus the "ai.profile" interchange JSON written by other AI tools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "database/provider_store.hpp"
#include "shared/error.hpp"

namespace tz {

struct AppState;

inline constexpr std::string_view kSharePrefix = "tessalycomic-provider-v1.";
// Part of the format: a different count cannot open existing share strings.
inline constexpr int kShareKeyRounds = 200000;
// Each round hashes salt and passphrase again, so both are bounded before a derivation starts (real shares
// carry a 16-byte salt): a longer salt reads as a damaged share, a longer passphrase is refused.
inline constexpr std::size_t kMaxShareSalt = 1024;
inline constexpr std::size_t kMaxSharePassphrase = 4096;

struct ShareProvider {
  std::string name;
  std::string endpoint;
  std::string model;
  std::string kind;
  std::string extra;
  std::optional<std::string> api_key;
};

struct SharePreview {
  std::string name;
  std::string endpoint;
  std::string model;
  std::string kind;
  bool has_key = false;
  std::string format;    // "tessalycomic" or "ai.profile"
  std::string protocol;  // "anthropic" or "openai"
};

void to_json(nlohmann::ordered_json& j, const SharePreview& p);

// h = SHA-256(salt || passphrase), then kShareKeyRounds times h = SHA-256(h || salt || passphrase).
std::array<std::uint8_t, 32> derive_share_key(std::string_view passphrase, std::string_view salt);

// Reads a share string or an "ai.profile" JSON text. Every failure is INVALID_INPUT with a fixed text that
// never quotes the share or the passphrase.
Result<ShareProvider> decode_provider_share(std::string_view share,
                                            std::optional<std::string_view> passphrase);

// The share string of a stored provider, sealed when the passphrase is given and not empty.
Result<std::string> export_provider_config(AppState& state, std::int64_t id,
                                           const std::optional<std::string>& passphrase);
// Decodes a share and stores it as a new provider; answers the stored record.
Result<ApiProvider> import_provider_config(AppState& state, std::string_view share,
                                           const std::optional<std::string>& passphrase);
// What a share holds, without storing anything (sealed shares are refused: no passphrase is asked here).
Result<SharePreview> preview_provider_share(std::string_view share);
// Stores a share with the user's overrides of name, endpoint, model and chat protocol.
Result<ApiProvider> import_provider_share(AppState& state, std::string_view share, std::string_view name,
                                          std::string_view endpoint, std::string_view model,
                                          std::string_view protocol);

}  // namespace tz
