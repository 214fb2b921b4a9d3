#!/usr/bin/env bash
# fake-provider's file form: a script of chat replies answered in order (418 once used up) and the request log.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

cat > "$T/script.json" <<'JSON'
[{"json": {"data": [{"id": "m1"}]}},
 {"text": "甲乙丙丁戊"},
 {"pieces": ["a", "b"], "finish": "length"},
 {"status": 401, "message": "bad key"}]
JSON
start_fake "$tzdev" --script "$T/script.json" --log "$T/log.jsonl"
url=$fake_base

check "model list" '{"data":[{"id":"m1"}]}' "$(curl -s "$url/v1/models?page=2")"
stream=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"stream": true}' "$url/v1/chat/completions")
check "stream pieces" '甲乙丙丁|戊|' "$(echo "$stream" | sed -n 's/^data: //p' | grep -v DONE |
  jq -r '.choices[0].delta.content // empty' | tr '\n' '|')"
check "stream end" 'data: [DONE]' "$(echo "$stream" | grep DONE)"
whole=$(curl -s -X POST -d '{"stream": false}' "$url/v1/messages")
check "anthropic whole cut" 'ab max_tokens' "$(echo "$whole" | jq -r '.content[0].text + " " + .stop_reason')"
check "error body" '401 bad key' "$(curl -s -w ' %{http_code}' -X POST -d '{}' "$url/x/chat/completions" |
  jq -rR 'split(" ") | .[-1] + " " + (.[0:-1] | join(" ") | fromjson | .error.message)')"
check "used up" 418 "$(curl -s -o /dev/null -w '%{http_code}' -X POST -d '{}' "$url/v1/chat/completions")"

check "log lines" 5 "$(wc -l < "$T/log.jsonl")"
check "log first" 'GET /v1/models page=2 ' "$(head -1 "$T/log.jsonl" | jq -r '[.method, .path, .query, .body] | join(" ")')"
check "log body" '{"stream": true}' "$(sed -n 2p "$T/log.jsonl" | jq -r .body)"
check "log header names" 'content-type' "$(sed -n 2p "$T/log.jsonl" | jq -r '.headers | keys[] | select(. == "content-type")')"
check "log time" number "$(sed -n 2p "$T/log.jsonl" | jq -r '.at_ms | type')"

if [ "$fails" -eq 0 ]; then echo "fake_provider_file: all checks passed"; else exit 1; fi
