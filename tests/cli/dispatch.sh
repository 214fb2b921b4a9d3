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

# A long chapter list goes out in pieces as it is written: one whole line, the same in a script (with the
# call's name) as alone, every chapter's text in order.
python3 -c '
import json
for i in range(40):
    print("create_chapter " + json.dumps({"input": {"project_id": 5, "title": "第%d章" % (i + 1),
          "content": ("雪夜%d\"\\" % i) * 500}}, ensure_ascii=False))
print("wait")
print("list_chapters {\"projectId\":5}")
' > "$T/long.txt"
"$tzdev" script "$T/long.txt" | tail -n 1 > "$T/long-script.out"
"$tzdev" invoke list_chapters '{"projectId":5}' > "$T/long-invoke.out"
check "long list in pieces" "ok" "$(python3 -c '
import json, sys
alone = open(sys.argv[1], encoding="utf-8").read()
scripted = open(sys.argv[2], encoding="utf-8").read()
assert alone.endswith("}\n") and alone.count("\n") == 1, "not one line"
a, s = json.loads(alone), json.loads(scripted)
assert a["ok"] and s["call"] == "list_chapters" and s["data"] == a["data"], "script and invoke differ"
assert [c["title"] for c in a["data"]] == ["第%d章" % (i + 1) for i in range(40)], "titles"
assert all(c["content"] == ("雪夜%d\"\\" % i) * 500 for i, c in enumerate(a["data"])), "texts"
print("ok")
' "$T/long-invoke.out" "$T/long-script.out" 2>&1)"

if [ "$fails" -eq 0 ]; then echo "dispatch: all checks passed"; else exit 1; fi
