#!/usr/bin/env bash
# Runs every benchmark program of a build folder.
#   bash bench/run.sh [build-folder] [benchmark options, e.g. --benchmark_filter=Split]
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
dir="$build/bench"
if [ ! -d "$dir" ]; then
  echo "bench/run.sh: no benchmarks in $dir (configure with -DTZ_BUILD_BENCH=ON and build the target tz_bench first: make bench)" >&2
  exit 1
fi
status=0
found=0
for exe in "$dir"/bench_*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  found=1
  echo "== $(basename "$exe")"
  "$exe" "$@" || status=1
done
[ $found -eq 1 ] || echo "bench/run.sh: no benchmark programs in $dir" >&2
# The MCP endpoint through the bridge program, when both are built.
if [ -x "$build/tz-dev" ] && [ -x "$build/tessaly-comic-mcp" ] && command -v python3 >/dev/null; then
  echo "== mcp_host"
  python3 "$(dirname "$0")/mcp_host.py" "$build" || status=1
  echo "== mcp_tools"
  python3 "$(dirname "$0")/mcp_tools.py" "$build" || status=1
fi
# The library page with 2,000 works in Chromium, when the interface harness is installed.
if [ -x "$build/tz-dev" ] && command -v node >/dev/null && [ -d "$(dirname "$0")/../tests/e2e/node_modules" ]; then
  echo "== library"
  node "$(dirname "$0")/library.mjs" "$build" || status=1
  echo "== recycle bin"
  node "$(dirname "$0")/recycle_bin.mjs" "$build" || status=1
fi
# The writing page with a 300,000-character chapter and a work of 2,000 chapters, in Chromium.
if [ -x "$build/tz-dev" ] && [ -x /usr/bin/chromium ] && command -v node >/dev/null &&
  [ -d "$(dirname "$0")/../tests/e2e/node_modules/playwright-core" ]; then
  echo "== workspace"
  node "$(dirname "$0")/workspace.mjs" "$build" || status=1
fi
# Long texts in the real window: a 3,000,000-character chapter typed into, saved and read; 60,000 chapters opened.
if [ -x "$build/TessalyZoriv" ] && [ -x "$build/tz-dev" ] && command -v xvfb-run >/dev/null; then
  echo "== window_long_text"
  bash "$(dirname "$0")/window_long_text.sh" "$build" || status=1
fi
# The outline page with a long streamed outline, in Chromium against `tz-dev serve`.
if [ -x "$build/tz-dev" ] && [ -x "$build/tools/fake-provider/fake-provider" ] && [ -x /usr/bin/chromium ] &&
  command -v node >/dev/null && [ -d "$(dirname "$0")/../tests/e2e/node_modules/playwright-core" ]; then
  echo "== outline_stream"
  node "$(dirname "$0")/outline_stream.mjs" "$build" || status=1
  echo "== storyboard_list"
  node "$(dirname "$0")/storyboard_list.mjs" "$build" || status=1
  echo "== storyboard_studio"
  node "$(dirname "$0")/storyboard_studio.mjs" "$build" || status=1
fi
# The story bible page with 500 characters and their portraits, in Chromium against `tz-dev serve`.
if [ -x "$build/tz-dev" ] && [ -x /usr/bin/chromium ] && command -v node >/dev/null &&
  [ -d "$(dirname "$0")/../tests/e2e/node_modules/playwright-core" ]; then
  echo "== story_bible"
  node "$(dirname "$0")/story_bible.mjs" "$build" || status=1
fi
# The whole program's start, when it is built and a virtual display is at hand.
if [ -x "$build/TessalyZoriv" ] && command -v xvfb-run >/dev/null; then
  echo "== startup"
  bash "$(dirname "$0")/startup.sh" "$build" || status=1
fi
exit $status
