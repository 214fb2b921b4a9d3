#!/usr/bin/env bash
# The headless MCP host reading user-named files: an endless device, a pipe without a writer and a name with
# a NUL byte each answer a clear error at once, and the host still stops when asked.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/host.sh
source "$(dirname "$0")/lib/host.sh"
start_host "$tzdev"
token=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["token"])' "$T/com.tessaly.zoriv/mcp-rpc.json")

# The guard time only keeps a broken host from stalling the test run; a sound one answers at once.
rpc() {  # rpc PATH_JSON -> the host's reply
  curl -sS -m 60 -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "{\"tool\":\"import_split_preview\",\"args\":{\"path\":$1,\"rule\":\"chapter\"},\"source\":\"cli\"}" \
    "$url" || echo "no answer"
}

mkfifo "$T/pipe.txt"
printf '第一章 雪\n正文\n' > "$T/ok.txt"
not_regular='{"error":"IO 错误: 不是普通文件（设备、管道或套接字无法作为文件读取）","kind":"error","ok":false}'
check "endless device" "$not_regular" "$(rpc '"/dev/zero"')"
check "pipe without a writer" "$not_regular" "$(rpc "\"$T/pipe.txt\"")"
check "name with a NUL byte" \
  '{"error":"IO 错误: file name contained an unexpected NUL byte","kind":"error","ok":false}' \
  "$(rpc "\"$T/ok.txt\\u0000.md\"")"
check "a real novel still previews" '{"data":[{"title":"第一章 雪","word_count":2}],"ok":true}' \
  "$(rpc "\"$T/ok.txt\"")"

kill -TERM "$host_pid"
stopped=0
for _ in $(seq 1 300); do
  if ! kill -0 "$host_pid" 2>/dev/null; then stopped=1; break; fi
  sleep 0.1
done
check "host stops when asked" 1 "$stopped"
if [ "$stopped" = 1 ]; then wait "$host_pid" 2>/dev/null || true; host_pid=; fi

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"; exit 1
fi
echo "host user files ok"
