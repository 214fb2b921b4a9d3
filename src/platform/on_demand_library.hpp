// Libraries that only some work needs (network transfers, reading archives) are opened when that work first
// asks for them instead of at start: each brings dozens of its own dependencies (libcurl alone some thirty,
// TLS, Kerberos, LDAP), and mapping and relocating them made up most of the cost of starting a process that
// answers one command and ends.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace tz::platform {

// Opens a library by its SONAME; nullptr with `error` set when it cannot be opened.
void* open_library(const char* soname, std::string& error);

// Looks up one function of an opened library into `fn`; false with `error` set when it is missing.
template <class Fn>
bool resolve(void* library, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(::dlsym(library, name));
  if (fn) return true;
  error = std::string("missing function ") + name;
  return false;
}

// The functions of one library, resolved the first time they are asked for by `load`, which answers false
// with `error` set when the library or one of its functions is missing.
template <class Functions>
class OnDemand {
 public:
  using Loader = bool (*)(Functions& functions, std::string& error);
  explicit OnDemand(Loader load) : load_(load) {}

  // nullptr when the library cannot be used; error() says why.
  const Functions* get() {
    std::call_once(once_, [this] { ok_ = load_(functions_, error_); });
    return ok_ ? &functions_ : nullptr;
  }
  const std::string& error() {
    (void)get();
    return error_;
  }

 private:
  Loader load_;
  std::once_flag once_;
  Functions functions_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace tz::platform
