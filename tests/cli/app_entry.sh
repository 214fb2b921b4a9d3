#!/usr/bin/env bash
# The desktop program's entry under a virtual display: the fatal start-up path, the single-instance
# hand-over and the log file's contents. $1 is tz-dev; the program sits next to it in the build tree.
set -u
app="$(dirname "$1")/src/shell/TessalyZoriv"
[ -x "$app" ] || { echo "SKIP: $app not built"; exit 0; }
command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 0; }

work=$(mktemp -d)
first_pid=""
# Ends a process and everything it started, deepest first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
cleanup() {
  [ -n "$first_pid" ] && kill_tree "$first_pid"
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" TZ=UTC
data="$XDG_DATA_HOME/com.tessaly.zoriv"
mkdir -p "$HOME" "$data"

# Nothing else may hold the guard port, or the starts below would be handed over.
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then echo "SKIP: port 47620 in use"; exit 0; fi

# 1. A master key of 31 bytes ends start-up with status 101 and the error text.
head -c 31 /dev/zero >"$data/master.key"
out=$(timeout 120 xvfb-run -a dbus-run-session -- "$app" 2>&1); status=$?
[ "$status" -eq 101 ] || fail "short key: status $status, output: $out"
grep -qF "Failed to setup app: 主密钥文件损坏（长度非 32 字节）" <<<"$out" || fail "short key: output: $out"
rm -f "$data/master.key"

# 2. A running instance answers a second start, which ends with status 0 without touching anything.
xvfb-run -a dbus-run-session -- "$app" >"$work/first.out" 2>&1 &
first_pid=$!
answered=""
for _ in $(seq 1 120); do
  if got=$(timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/47620 && head -c 31 <&3 && printf "\x01" >&3' 2>/dev/null) \
     && [ ${#got} -eq 31 ]; then answered=1; break; fi
  kill -0 "$first_pid" 2>/dev/null || fail "first instance ended: $(cat "$work/first.out")"
  sleep 0.5
done
[ -n "$answered" ] || fail "the running instance never answered"
# The second start has no display: it must end before it would need one.
env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$app" >"$work/second.out" 2>&1; status=$?
[ "$status" -eq 0 ] || fail "second start: status $status, output: $(cat "$work/second.out")"
[ -s "$work/second.out" ] && fail "second start wrote: $(cat "$work/second.out")"
kill -0 "$first_pid" 2>/dev/null || fail "the first instance ended"

# 3. The log file exists and holds only warnings and errors in the line format.
log="$data/logs/TessalyZoriv.log"
[ -f "$log" ] || fail "no log file"
if grep -vE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}\]\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]\[[^]]*\]\[(WARN|ERROR)\] ' "$log"; then
  fail "log lines out of format or level"
fi
echo "OK"
