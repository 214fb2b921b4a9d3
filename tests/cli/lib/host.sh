# Sourced by the scripts that talk to a headless MCP host: a temporary data folder, the check helper, and
# start_host, which starts `tz-dev host` and sets host_pid and url (stopped again when the script ends).
T=$(mktemp -d)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  rm -rf "$T"
}
trap cleanup EXIT
export XDG_DATA_HOME=$T
fails=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  fi
}

start_host() {  # start_host TZDEV
  "$1" host > "$T/host.out" 2> "$T/host.err" &
  host_pid=$!
  for _ in $(seq 1 300); do
    [ -s "$T/host.out" ] && break
    sleep 0.1
  done
  url=$(head -n1 "$T/host.out")
  case "$url" in
    http://127.0.0.1:*/mcp-rpc) ;;
    *) echo "FAIL host did not start: $(cat "$T/host.err")"; exit 1 ;;
  esac
}
