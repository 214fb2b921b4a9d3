#!/usr/bin/env bash
# Page calls answered long after they were made, in the real window under valgrind's memcheck: the self-test
# page's "ipc-hold" mode holds dialogs open past the time WebKit keeps the JavaScript context its program side
# builds page messages in (it drops it after about 10 s without messages), then sends a burst of calls. A reply
# made in a dropped context leaves freed strings in JavaScriptCore's string table; the next replies read them
# (once in a while a crash in StringImpl::hashSlowCase). Fails on a failed round, an unclean exit, or any invalid
# read, write or free memcheck reports inside the web engine.
# usage: ipc_reply_check.sh PROGRAM [MODE]   (MODE defaults to "ipc-hold")
set -uo pipefail
bin=$1
mode=${2:-ipc-hold}
command -v valgrind > /dev/null || { echo "valgrind is not installed (scripts/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_CONFIG_HOME"
# WebKit's own allocators hand every block to the system's malloc, so memcheck sees JavaScriptCore's strings
# being freed and read. Only the program's process is checked; the page's processes run as they are.
export Malloc=1

bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- \
  valgrind --tool=memcheck --undef-value-errors=no --trace-children=no --num-callers=40 --error-limit=no \
  --log-file="$work/memcheck.%p.txt" "$bin" "--self-test=$mode" > "$work/out.txt" 2> "$work/err.txt"
rc=$?
grep -v '^SpiRegistry' "$work/out.txt"

# The program's own log is the one whose parent has none (children forked before their exec log a header too).
log=
for f in "$work"/memcheck.*.txt; do
  [ -e "$f" ] || continue
  parent=$(sed -n 's/^==[0-9]*== Parent PID: \([0-9]*\)$/\1/p' "$f")
  [ -e "$work/memcheck.$parent.txt" ] || log=$f
done
[ -n "$log" ] || { echo "no memcheck log of the program"; tail -30 "$work/err.txt"; exit 1; }
grep -q 'ERROR SUMMARY' "$log" || { echo "memcheck did not finish (the program was killed?)"; tail -30 "$log"; exit 1; }

# Each memcheck report is a block of lines from its heading to the next blank one; keep the invalid accesses
# made by the web engine's own code, its first frame in one of its libraries (the rest of the desktop stack has
# noise of its own, such as the loader's reads past strings when the engine loads a GL driver).
engine=$(awk '
  /^==[0-9]+== $/ { if (keep && hit) printf "%s\n", block; block = ""; keep = 0; hit = 0; next }
  /^==[0-9]+== (Invalid (read|write|free)|Mismatched free|Source and destination overlap)/ { keep = 1 }
  /^==[0-9]+== +at .*(libjavascriptcoregtk|libwebkit2gtk)/ { hit = 1 }
  { block = block $0 "\n" }
  END { if (keep && hit) printf "%s\n", block }
' "$log")
if [ -n "$engine" ]; then
  echo "memory errors in the web engine:"
  printf '%s' "$engine" | head -200
  exit 1
fi
[ $rc -eq 0 ] || { echo "the program ended with status $rc"; tail -30 "$work/err.txt"; exit 1; }
tail -n 1 "$work/out.txt" | grep -Eq '^[0-9]+ passed, 0 failed$' || { echo "not every round passed"; exit 1; }
grep -h 'ERROR SUMMARY' "$log"
