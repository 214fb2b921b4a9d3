# Shared by the checks of the self-test window: the program started with --self-test=window on a fresh data
# folder (start_window BIN sets `work` and `pid`; both are cleaned up at exit), and the checks' tally.
start_window() {
  work=$(mktemp -d)
  export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
  mkdir -p "$XDG_DATA_HOME" "$HOME"
  "$1" --self-test=window >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
}

passes=0
failures=0
expect() {  # expect NAME CONDITION-RESULT(0/1) DETAIL
  if [ "$2" -eq 0 ]; then echo "ok - $1"; passes=$((passes + 1)); else echo "FAIL - $1: $3"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for SECONDS COMMAND...
  local end=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
