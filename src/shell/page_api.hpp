// The page side of the shell (page_api.js) and the page watcher (page_probe.js), compiled in.
#pragma once

namespace tz::shell {

// A JavaScript function expression taking (key, config).
const char* page_api_source();

// A script run as it is: reports the first painted screen and the page's problems to "tzProbe".
const char* page_probe_source();

}  // namespace tz::shell
