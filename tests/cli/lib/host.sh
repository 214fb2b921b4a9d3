# Sourced by the scripts that talk to a headless MCP host: common.sh, and start_host, which starts `tz-dev host`
# and sets host_pid and url (stopped again when the script ends).
# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

start_host() {  # start_host TZDEV
  start_bg host "$1" host
  host_pid=$bg_pid
  url=$(head -n1 "$T/host.out")
  case "$url" in
    http://127.0.0.1:*/mcp-rpc) ;;
    *) echo "FAIL host did not start: $(cat "$T/host.err")"; exit 1 ;;
  esac
}
