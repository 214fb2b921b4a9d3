#include "platform/on_demand_library.hpp"

namespace tz::platform {

void* open_library(const char* soname, std::string& error) {
  // Opened for good: the functions stay in use for the life of the process.
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!h) {
    const char* why = ::dlerror();
    error = std::string("cannot load ") + soname + (why ? std::string(": ") + why : std::string());
  }
  return h;
}

}  // namespace tz::platform
