// Libraries that only some work needs (network transfers, reading archives) are opened when that work first
// asks for them instead of at start: each brings dozens of its own dependencies (libcurl alone some thirty,
// TLS, Kerberos, LDAP), and mapping and relocating them made up most of the cost of starting a process that
// answers one command and ends.
#pragma once

#include <dlfcn.h>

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

}  // namespace tz::platform
