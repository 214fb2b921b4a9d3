#!/usr/bin/env bash
# The bridge program against the headless MCP host: a work created through the command interface is listed
# through MCP, and a wrong token comes back as a tool error.
set -euo pipefail
tzdev=$1
bridge=$(dirname "$tzdev")/tessaly-comic-mcp
if [ ! -x "$bridge" ]; then
  echo "SKIP: no bridge program at $bridge"
  exit 0
fi
# shellcheck source=lib/host.sh
source "$(dirname "$0")/lib/host.sh"
start_host "$tzdev"
file=$T/com.tessaly.zoriv/mcp-rpc.json
check "endpoint file mode" 600 "$(stat -c %a "$file")"
check "endpoint file url" "$url" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["url"])' "$file")"

if "$tzdev" commands 2>/dev/null | grep -q '^create_project .*(unplugged)'; then
  title=
else
  title=MCP联调作品
  "$tzdev" invoke create_project "{\"input\":{\"title\":\"$title\"}}" > /dev/null
fi

# One MCP session: handshake, then one tool call; stdin stays open until the call is answered.
session() {  # session OUTFILE TOOL ; environment passes through
  local out=$1 tool=$2
  {
    printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}}'
    printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/initialized"}'
    printf '%s\n' "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"$tool\",\"arguments\":{}}}"
    for _ in $(seq 1 300); do
      grep -q '"id":2' "$out" 2>/dev/null && break
      sleep 0.1
    done
  } | "$bridge" > "$out" 2> "$out.err"
}

session "$T/list.out" list_projects
reply=$(grep '"id":2' "$T/list.out" || true)
check "list_projects answered" 1 "$(echo "$reply" | grep -c '"isError":false' || true)"
if [ -n "$title" ]; then
  check "work listed" 1 "$(echo "$reply" | grep -c "$title" || true)"
fi

TESSALYCOMIC_TOKEN=wrong-token session "$T/bad.out" list_projects
reply=$(grep '"id":2' "$T/bad.out" || true)
check "wrong token is a tool error" 1 "$(echo "$reply" | grep -c '"isError":true' || true)"
check "wrong token text" 1 "$(echo "$reply" | grep -c '\[auth\] 无效 token' || true)"

# The audit holds the accepted call only.
audit=$("$tzdev" invoke list_mcp_audit '{}')
check "one audit row" 1 "$(echo "$audit" | grep -o '"tool":"list_projects"' | wc -l)"

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"; exit 1
fi
echo "mcp e2e ok"
