// The manifest of a project package: any text reads or gives an error, and what it reads writes back to a
// manifest that reads again to the same text.
#include <string>

#include "fuzz/fuzz_support.hpp"
#include "services/io/project_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tz;
  auto package = io::read_manifest(fuzz::as_text(data, size));
  if (!package) {
    fuzz::require(!package.error().empty(), "empty manifest error");
    return 0;
  }
  const std::string written = io::write_manifest(*package);
  auto again = io::read_manifest(written);
  fuzz::require(again.has_value(), "a written manifest does not read again");
  fuzz::require(io::write_manifest(*again) == written, "a manifest does not survive writing and reading");
  return 0;
}
