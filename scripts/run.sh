#!/usr/bin/env bash
# Starts the desktop program from a build folder; under xvfb-run when there is no display.
set -euo pipefail
build=${1:-build}
bin="$build/TessalyZoriv"
if [ ! -x "$bin" ]; then
  echo "the desktop program is not built yet; the developer harness is at $build/tz-dev" >&2
  exec "$build/tz-dev" init
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a "$bin"
fi
exec "$bin"
