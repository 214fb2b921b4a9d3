// Stand-ins for ffmpeg in tests: small shell scripts with a chosen behaviour, and PATH pointed where a test
// wants it for the length of a scope.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"

namespace tz::testing {

// Writes an executable script `dir/name` running `body` under /bin/sh.
inline std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& body) {
  std::filesystem::create_directories(dir);
  const auto p = dir / name;
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

// PATH pointed where a test wants it.
class ScopedPath : public ScopedEnv {
 public:
  explicit ScopedPath(const std::string& value) : ScopedEnv("PATH", value.c_str()) {}
};

}  // namespace tz::testing
