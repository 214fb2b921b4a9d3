#!/usr/bin/env bash
# The command interface through tz-dev: names and modes, rejections, and a settings script.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

out=$("$tzdev" commands 2>/dev/null)
check "166 names" 166 "$(echo "$out" | wc -l)"
check "128 sync" 128 "$(echo "$out" | awk '$2=="sync"' | wc -l)"
check "36 task" 36 "$(echo "$out" | awk '$2=="task"' | wc -l)"
check "2 job" 2 "$(echo "$out" | awk '$2=="job"' | wc -l)"

set +e
out=$("$tzdev" invoke list_projectz '{}'); rc=$?
set -e
check "unknown name" '{"ok":false,"error":"Command list_projectz not found"}' "$out"
check "unknown name exit" 1 "$rc"
check "missing key" '{"ok":false,"error":"invalid args `projectId` for command `list_chapters`: command list_chapters missing required key projectId"}' \
  "$("$tzdev" invoke list_chapters '{}' || true)"
check "fraction refused" '{"ok":false,"error":"invalid args `projectId` for command `list_chapters`: invalid type: floating point `1.5`, expected i64"}' \
  "$("$tzdev" invoke list_chapters '{"projectId":1.5}' || true)"
check "greet empty" '{"ok":false,"error":{"code":"INVALID_INPUT","message":"名称不能为空"}}' \
  "$("$tzdev" invoke greet '{"name":""}' || true)"

cat > "$T/settings.txt" <<'SCRIPT'
set_config {"key":"onboarded","value":"true"}
get_config {"key":"onboarded"}
delete_config {"key":"onboarded"}
delete_config {"key":"onboarded"}
SCRIPT
expected='{"call":"set_config","ok":true,"data":null}
{"call":"get_config","ok":true,"data":"true"}
{"call":"delete_config","ok":true,"data":null}
{"call":"delete_config","ok":false,"error":{"code":"NOT_FOUND","message":"未找到: 配置项 '"'"'onboarded'"'"' 不存在"}}'
check "settings script" "$expected" "$("$tzdev" script "$T/settings.txt")"

if [ "$fails" -eq 0 ]; then echo "dispatch: all checks passed"; else exit 1; fi
