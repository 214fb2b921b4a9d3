#include "platform/curl_library.hpp"

#include "platform/on_demand_library.hpp"

namespace tz::curl_library {

namespace {

struct Loaded {
  Functions functions;
  bool ok = false;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    Loaded out;
    void* lib = platform::open_library("libcurl.so.4", out.error);
    if (!lib) return out;
    Functions& f = out.functions;
#define TZ_CURL_RESOLVE(name) \
  if (!platform::resolve(lib, "curl_" #name, f.name, out.error)) return out;
    TZ_CURL_FUNCTIONS(TZ_CURL_RESOLVE)
#undef TZ_CURL_RESOLVE
    // Under the static's own once-only start, before any transfer can run.
    if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      out.error = "libcurl could not be initialised";
      return out;
    }
    out.ok = true;
    return out;
  }();
  return l;
}

}  // namespace

const Functions* get() {
  const Loaded& l = loaded();
  return l.ok ? &l.functions : nullptr;
}

const std::string& load_error() {
  return loaded().error;
}

}  // namespace tz::curl_library
