// Helpers shared by the fuzz targets: input framing, checks that fail loudly, and a throw-away data folder
// with the application state for targets that go through the database.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "services/app_state.hpp"
#include "services/startup.hpp"
#include "shared/headless_handle.hpp"

namespace tz::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first line (without its "\n") and everything after it.
inline std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

// A property that must hold whatever the input: a finding when it does not.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::fflush(stderr);
  abort();
}

// One data folder and state per process, removed when the process ends.
struct Workspace {
  std::filesystem::path root;
  std::shared_ptr<AppState> state;
  std::shared_ptr<HeadlessHandle> handle;
};

inline Workspace& workspace() {
  static Workspace* ws = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tz-fuzz-XXXXXX").string();
    require(::mkdtemp(tmpl.data()) != nullptr, "temporary folder");
    auto* w = new Workspace{tmpl, nullptr, nullptr};
    const std::filesystem::path dir = w->root / "com.tessaly.zoriv";
    auto st = setup_app_state_in(dir);
    if (!st) std::fprintf(stderr, "%s\n", st.error().display().c_str());
    require(st.has_value(), "application state");
    w->state = *st;
    w->handle = std::make_shared<HeadlessHandle>(dir);
    static std::filesystem::path cleanup = w->root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(cleanup, ec);
    });
    return w;
  }();
  return *ws;
}

}  // namespace tz::fuzz
