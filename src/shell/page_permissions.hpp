// The page's permission table: which of the shell's built-in operations the page may call, and which URLs the
// opener may hand to the system.
#pragma once

#include <string>

namespace tz::shell {

// Whether the page may call a built-in operation ("window.minimize"). Operations of the self-test exist only
// in a self-test run.
bool operation_allowed(const std::string& op, bool self_test);

// Whether the opener may hand this URL to the system: http, https, mailto and tel only.
bool opener_url_allowed(const std::string& url);

}  // namespace tz::shell
