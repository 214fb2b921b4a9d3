// The window's two URL schemes: app:// serves the embedded interface (with the page's content security
// policy), asset:// serves files of the data folder inside the asset scope, with byte ranges.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/embedded_files.hpp"
#include "platform/web_serving.hpp"

namespace tz::shell {

inline constexpr const char* kAppOrigin = "app://main";
inline constexpr const char* kAppPrefix = "app://main/";

// What the schemes answer from; must outlive the web context they are registered on.
struct SchemeSources {
  const embedded::Table* files = nullptr;
  const web::AssetScope* scope = nullptr;
  std::string csp;
};

// Registers app:// and asset:// on `context` (before its first load) as secure, CORS-enabled schemes.
void register_app_schemes(WebKitWebContext* context, const SchemeSources* sources);

// True when `uri` is a page of the app origin.
bool is_app_page(const char* uri);

}  // namespace tz::shell
