// The update manifest and the minisign texts it carries: any text reads or gives an error, and a manifest
// that reads holds a semantic version that orders against itself as equal.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/updater/minisign.hpp"
#include "services/updater/semver.hpp"
#include "services/updater/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  const std::string_view text = fuzz::as_text(data, size);
  auto manifest = updater::parse_manifest(text);
  if (manifest) {
    auto v = updater::parse_semver(manifest->version);
    fuzz::require(v.has_value(), "a manifest read with a version that is not semantic");
    fuzz::require(updater::compare_precedence(*v, *v) == 0, "a version ranks apart from itself");
    auto newer = updater::is_newer(manifest->version, "1.1.0");
    fuzz::require(newer.has_value(), "a read version does not compare");
    (void)updater::parse_signature(manifest->signature);
  } else {
    fuzz::require(!manifest.error().display().empty(), "empty manifest error");
  }
  auto sig = updater::parse_signature(text);
  if (sig) {
    fuzz::require(sig->signature.size() == 64 && sig->global_signature.size() == 64,
                  "signature of a wrong size");
  }
  auto key = updater::parse_public_key(text);
  if (key) fuzz::require(key->key.size() == 32, "public key of a wrong size");
  (void)updater::parse_public_key_base64(text);
  if (auto v = updater::parse_semver(text)) {
    fuzz::require(updater::compare_precedence(*v, *v) == 0, "a version ranks apart from itself");
  }
  return 0;
}
