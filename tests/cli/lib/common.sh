# Sourced by the command-line test scripts: a temporary folder $T (XDG_DATA_HOME points into it), background
# programs stopped when the script ends, the check helper and the count of failed checks in $fails.
T=$(mktemp -d)
bg_pids=()
cleanup() {
  local pid
  for pid in "${bg_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap cleanup EXIT
export XDG_DATA_HOME=$T
fails=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   ${3:0:2000}"; fails=$((fails + 1))
  fi
}

# start_bg NAME PROGRAM [ARGS...]: starts the program with its output in $T/NAME.out and $T/NAME.err, waits up
# to 30 s for its first output line and sets bg_pid; the program is stopped when the script ends.
start_bg() {
  local name=$1
  shift
  "$@" > "$T/$name.out" 2> "$T/$name.err" &
  bg_pid=$!
  bg_pids+=("$bg_pid")
  local _
  for _ in $(seq 1 300); do
    [ -s "$T/$name.out" ] && return 0
    sleep 0.1
  done
  echo "FAIL $name did not start: $(cat "$T/$name.err")"
  exit 1
}

# start_fake TZDEV [FAKE-PROVIDER ARGS...]: starts the fake-provider program built beside tz-dev and sets
# fake_base to its address (http://127.0.0.1:PORT) and fake_pid.
start_fake() {
  local tzdev=$1
  shift
  start_bg fake "$(dirname "$tzdev")/tools/fake-provider/fake-provider" "$@"
  fake_pid=$bg_pid
  fake_base=$(head -n1 "$T/fake.out")
  case "$fake_base" in
    http://127.0.0.1:*) ;;
    *) echo "FAIL fake-provider's first line: $fake_base"; exit 1 ;;
  esac
}

# start_serve TZDEV [SERVE ARGS...]: starts `tz-dev serve` and sets serve_base (http://127.0.0.1:PORT),
# serve_token and serve_pid.
start_serve() {
  local tzdev=$1
  shift
  start_bg serve "$tzdev" serve "$@"
  serve_pid=$bg_pid
  local _ line
  for _ in $(seq 1 300); do
    grep -q '^tz-dev serve: http' "$T/serve.out" 2>/dev/null && break
    sleep 0.1
  done
  line=$(grep '^tz-dev serve: http' "$T/serve.out")
  [ -n "$line" ] || { echo "FAIL serve did not start: $(cat "$T/serve.err")"; exit 1; }
  serve_base=${line#tz-dev serve: }
  serve_base=${serve_base%%/\?token=*}
  serve_token=${line##*token=}
}
