// Provider share strings and "ai.profile" texts, plain or sealed: decoded, previewed and stored through the
// same services the import dialog uses. Input: an optional first line "passphrase: <text>", then the share.
#include <optional>
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/providers/share.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  std::string_view share = fuzz::as_text(data, size);
  std::optional<std::string_view> passphrase;
  if (auto [line, rest] = fuzz::first_line(share); line.starts_with("passphrase: ")) {
    passphrase = line.substr(12);
    share = rest;
  }
  auto decoded = decode_provider_share(share, passphrase);
  if (!decoded) fuzz::require(decoded.error().is(AppError::Kind::InvalidInput), "decode error kind");
  auto preview = preview_provider_share(share);
  if (!preview) return 0;
  auto& ws = fuzz::workspace();
  auto stored = import_provider_share(*ws.state, share, "", "", "", preview->protocol);
  (void)stored;
  return 0;
}
