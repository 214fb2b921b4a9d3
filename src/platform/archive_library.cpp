#include "platform/archive_library.hpp"

#include "platform/on_demand_library.hpp"

namespace tz::archive_library {

namespace {

struct Loaded {
  Functions functions;
  bool ok = false;
  std::string error;
};

const Loaded& loaded() {
  static const Loaded l = [] {
    Loaded out;
    void* lib = platform::open_library("libarchive.so.13", out.error);
    if (!lib) return out;
    Functions& f = out.functions;
#define TZ_ARCHIVE_RESOLVE(name) \
  if (!platform::resolve(lib, "archive_" #name, f.name, out.error)) return out;
    TZ_ARCHIVE_FUNCTIONS(TZ_ARCHIVE_RESOLVE)
#undef TZ_ARCHIVE_RESOLVE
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

}  // namespace tz::archive_library
