#!/usr/bin/env bash
# A chapter's storyboard drafted through tz-dev against the fake-provider program: a fenced three-shot answer
# streamed in pieces that split the "image_prompt" key gives progress 1, 2, 3 and then the closing event; a
# cut answer gets one repair request (not streamed) that ends with the streamed text and the repair request,
# and a second unreadable answer ends in the parse error with no closing event.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

cat > "$T/script.json" <<'JSON'
[{"pieces": ["```json\n[{\"scene\":\"雨夜\",\"image", "_prompt\":\"门\"},{\"image_prompt", "\":\"剑\",\"negative_prompt\":\"血\"},", "{\"image_prompt\":\"光\"}]\n```"]},
 {"text": "[{\"scene\":\"a\",\"image_prompt\":\"p\"},{\"scene\":\"b\",\"image_prompt\":\"q"},
 {"text": "[{\"characters\":\"林夜\"}]"}]
JSON
start_fake "$tzdev" --script "$T/script.json" --log "$T/log.jsonl"

invoke() { "$tzdev" invoke "$1" "$2"; }
work=$(invoke create_project '{"input":{"title":"夜航","art_style":"水彩"}}' | tail -n1 | jq -r .data)
chapter=$(invoke create_chapter "{\"input\":{\"project_id\":$work,\"title\":\"第一章\",\"content\":\"林夜推门。\"}}" | tail -n1 | jq -r .data)
invoke create_provider "{\"input\":{\"name\":\"chat\",\"endpoint\":\"$fake_base/v1\",\"model\":\"m\",\"kind\":\"chat\",\"api_key\":\"sk-cli-0025\"}}" >/dev/null
request="{\"request\":{\"project_id\":$work,\"chapter_id\":$chapter}}"

out=$(invoke ai_generate_storyboard "$request" || true)
events() { echo "$out" | jq -rc 'select(.event == "ai://storyboard-progress") | .payload | "\(.shots) \(.done)"' | tr '\n' '|'; }
check "streamed: progress" "1 false|2 false|3 false|3 true|" "$(events)"
check "streamed: drafts" "3 血 16" "$(echo "$out" | tail -n1 | jq -r '"\(.data | length) \(.data[1].negative_prompt) \(.data[0] | length)"')"
check "streamed: default negative" "多余手指" "$(echo "$out" | tail -n1 | jq -r '.data[0].negative_prompt' | cut -d, -f1)"
check "streamed request" "true 0.6 null" "$(sed -n 1p "$T/log.jsonl" | jq -r '.body | fromjson | "\(.stream) \(.temperature) \(.max_tokens)"')"
check "art style line" "true" "$(sed -n 1p "$T/log.jsonl" | jq -r '.body | fromjson | .messages[0].content | endswith("全片画风：水彩。每个 image_prompt 都要体现这一画风，保证全片风格统一。")')"

# A cut answer, then an unreadable repair: the parse error and no closing event.
out=$(invoke ai_generate_storyboard "$request" || true)
check "cut: progress" "1 false|2 false|" "$(events)"
check "cut: error" "INTERNAL 分镜解析失败（已修复重试）" "$(echo "$out" | tail -n1 | jq -r '"\(.error.code) \(.error.message)"' | cut -d: -f1)"
check "cut: repair request" "false 0.2 4 assistant" "$(sed -n 3p "$T/log.jsonl" | jq -r '.body | fromjson | "\(.stream) \(.temperature) \(.messages | length) \(.messages[2].role)"')"
check "cut: repair carries the streamed text" '[{"scene":"a","image_prompt":"p"},{"scene":"b","image_prompt":"q' \
  "$(sed -n 3p "$T/log.jsonl" | jq -r '.body | fromjson | .messages[2].content')"
check "cut: repair ends with the request" "true" "$(sed -n 3p "$T/log.jsonl" | jq -r '.body | fromjson | .messages[3].content | startswith("你上面的输出不是合法的 JSON 数组")')"
check "requests" 3 "$(wc -l < "$T/log.jsonl")"
exit $((fails > 0))
