// The GTK main thread (the interface thread) as a queue: work posted from any thread runs there in posting
// order, so replies and events reach the page in the order they were posted.
#pragma once

#include <functional>

namespace tz::shell {

// Runs `fn` on the GTK main thread, after every function posted before it. Safe from any thread.
void post_to_main(std::function<void()> fn);

}  // namespace tz::shell
