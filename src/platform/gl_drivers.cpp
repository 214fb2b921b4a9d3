#include "platform/gl_drivers.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/on_demand_library.hpp"

namespace tz::platform {

void keep_gl_drivers_out() {
  constexpr const char* kDriverList = "__EGL_VENDOR_LIBRARY_FILENAMES";
  constexpr int kEglExtensions = 0x3055;
  std::optional<std::string> saved;
  if (const char* v = std::getenv(kDriverList)) saved = v;
  ::setenv(kDriverList, "/dev/null", 1);
  std::string error;
  // Stays loaded with its empty list for the life of the process (WebKit opens the same library later).
  if (void* egl = open_library("libEGL.so.1", error)) {
    const char* (*query_string)(void*, int) = nullptr;
    if (resolve(egl, "eglQueryString", query_string, error)) query_string(nullptr, kEglExtensions);
  }
  if (saved) {
    ::setenv(kDriverList, saved->c_str(), 1);
  } else {
    ::unsetenv(kDriverList);
  }
}

}  // namespace tz::platform
