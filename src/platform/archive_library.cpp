/*
 * Loads libarchive at run time and resolves the functions into one table shared by the process.
 */
#include "platform/archive_library.hpp"

namespace tz::archive_library {

namespace {

bool load(Functions& f, std::string& error) {
  void* lib = platform::open_library("libarchive.so.13", error);
  if (!lib) return false;
// read_new is looked up as archive_read_new; the first missing symbol fails the whole load.
#define TZ_ARCHIVE_RESOLVE(name) \
  if (!platform::resolve(lib, "archive_" #name, f.name, error)) return false;
  TZ_ARCHIVE_FUNCTIONS(TZ_ARCHIVE_RESOLVE)
#undef TZ_ARCHIVE_RESOLVE
  return true;
}

}  // namespace

platform::OnDemand<Functions>& library() {
  static platform::OnDemand<Functions> l(load);
  return l;
}

}  // namespace tz::archive_library
