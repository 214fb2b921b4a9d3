/*
 * Loads libcurl at run time and fills the function table by name, so `easy_init` comes from the
 * symbol `curl_easy_init`. A missing library, a missing symbol or a failed global initialisation
 * ends the load with `error` set.
 */
#include "platform/curl_library.hpp"

namespace tz::curl_library {

namespace {

bool load(Functions& f, std::string& error) {
  void* lib = platform::open_library("libcurl.so.4", error);
  if (!lib) return false;
#define TZ_CURL_RESOLVE(name) \
  if (!platform::resolve(lib, "curl_" #name, f.name, error)) return false;
  TZ_CURL_FUNCTIONS(TZ_CURL_RESOLVE)
#undef TZ_CURL_RESOLVE
  // Once, before any transfer can run.
  if (f.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
  error = "libcurl could not be initialised";
  return false;
}

}  // namespace

platform::OnDemand<Functions>& library() {
  static platform::OnDemand<Functions> l(load);
  return l;
}

}  // namespace tz::curl_library
