#!/usr/bin/env bash
# tz-dev script: task calls do not hold up the next line, "wait" and "sleep MS" pace the script, the end of the
# file waits for what is still running, and every reply line names its call.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

# Four outline answers, each piece held back so the outline call is a slow task.
cat > "$T/fake.json" <<'JSON'
[{"text": "A", "gap_ms": 700},
 {"text": "B", "gap_ms": 300},
 {"text": "C", "gap_ms": 300},
 {"text": "D", "gap_ms": 300}]
JSON
start_fake "$tzdev" --script "$T/fake.json"
url=$fake_base

provider="create_provider {\"input\":{\"name\":\"p\",\"endpoint\":\"$url/v1\",\"model\":\"m\",\"kind\":\"chat\",\"api_key\":\"k\"}}"
probe='ai_generate_outline {"request":{"premise":"x"}}'
cat > "$T/script.txt" <<SCRIPT
$provider
# the slow task answers after the quick call sent behind it
$probe
get_config {"key":"theme"}
wait
get_config {"key":"language"}
$probe
sleep 1500
get_config {"key":"sidebar_collapsed"}
$probe
SCRIPT
set +e
out=$("$tzdev" script "$T/script.txt" 2>"$T/stderr"); rc=$?
set -e
calls=$(echo "$out" | jq -r 'select(.call and .call != "create_provider") | .call + " " + (.ok | tostring) + " " + (.data // .error | tostring)' | tr '\n' '|')
check "reply order" 'get_config true light|ai_generate_outline true A|get_config true zh-CN|ai_generate_outline true B|get_config true false|ai_generate_outline true C|' "$calls"
check "exit status" 0 "$rc"

# A bad pacing line is refused after what was sent before it has answered.
printf '%s\nsleep soon\nget_config {"key":"theme"}\n' "$probe" > "$T/bad.txt"
set +e
out=$("$tzdev" script "$T/bad.txt" 2>"$T/stderr"); rc=$?
set -e
check "bad line status" 2 "$rc"
check "bad line: earlier call answered, later not sent" 'ai_generate_outline true D' \
  "$(echo "$out" | jq -r 'select(.call) | .call + " " + (.ok | tostring) + " " + .data')"
check "bad line message" "tz-dev: $T/bad.txt line 2: expected \"sleep MS\", \"wait\" or \"until EVENT [TEXT]\", not \"sleep soon\"" "$(cat "$T/stderr")"

if [ "$fails" -eq 0 ]; then echo "script_order: all checks passed"; else exit 1; fi
