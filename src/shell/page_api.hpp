// The page side of the shell (page_api.js), compiled in.
#pragma once

namespace tz::shell {

// A JavaScript function expression taking (key, config).
const char* page_api_source();

}  // namespace tz::shell
