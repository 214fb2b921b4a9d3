#!/usr/bin/env bash
# Runs the program's self-test page in the real window under a virtual display, twice in one data folder: the
# second run checks that local storage survived the first. Saves a screenshot of the window.
set -uo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/fixtures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$HOME" "$HOME/文档" "$XDG_CONFIG_HOME"
# The desktop's documents folder, where save dialogs start.
echo 'XDG_DOCUMENTS_DIR="$HOME/文档"' > "$XDG_CONFIG_HOME/user-dirs.dirs"
make_shell_fixtures "$XDG_DATA_HOME" || { echo "fixtures failed"; exit 1; }
shot=${TZ_SHELL_SCREENSHOT:-/tmp/shell-screenshot.png}

run_once() {
  bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- "$bin" --self-test "$@" > "$work/out.txt" 2> "$work/err.txt"
  local rc=$?
  cat "$work/out.txt"
  [ $rc -ne 0 ] && { echo "--- stderr"; tail -30 "$work/err.txt"; }
  return $rc
}

echo "== first run"
run_once || exit 1
# The first run may skip only the persistence check.
grep -q "skip - local storage kept" "$work/out.txt" || { echo "first run: expected the persistence check to skip"; exit 1; }
echo "== second run"
run_once "--screenshot=$shot" || exit 1
tail -n 1 "$work/out.txt" | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "second run did not pass whole"; exit 1; }
grep -q "ok - local storage kept from the previous run" "$work/out.txt" || exit 1
echo "screenshot: $shot"
