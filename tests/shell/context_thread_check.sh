#!/usr/bin/env bash
# The compiled-in context is built on a thread with an 8 MiB stack. When that thread cannot be started the
# program stops at once with status 101 and its message, before any window or data folder exists.
set -uo pipefail
bin=$1
preload=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
LD_PRELOAD=$preload "$bin" --self-test > "$work/out.txt" 2> "$work/err.txt"
rc=$?
fail=0
[ $rc -eq 101 ] || { echo "FAIL - exit status $rc, expected 101"; fail=1; }
[ "$(cat "$work/err.txt")" = "unable to create thread with 8MiB stack" ] ||
  { echo "FAIL - message: $(cat "$work/err.txt")"; fail=1; }
[ ! -e "$work/data/com.tessaly.zoriv" ] || { echo "FAIL - the data folder was touched"; fail=1; }
[ $fail -eq 0 ] && echo "context thread: all checks passed"
exit $fail
