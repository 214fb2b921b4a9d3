#!/usr/bin/env bash
# A chapter image batch cancelled from a tz-dev script while the fake-provider program holds the second shot's
# answer back for 4 s: that shot's row ends cancelled, it gets no "done" event, and the third shot is never
# asked for.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

start_fake "$tzdev"
base=$fake_base

invoke() { "$tzdev" invoke "$1" "$2" | tail -n1; }
work=$(invoke create_project '{"input":{"title":"夜航"}}' | jq -r .data)
chapter=$(invoke create_chapter "{\"input\":{\"project_id\":$work,\"title\":\"第一章\"}}" | jq -r .data)
invoke create_provider "{\"input\":{\"name\":\"图\",\"endpoint\":\"$base/v1\",\"model\":\"m\",\"kind\":\"image\",\"api_key\":\"sk-cli-0003\"}}" >/dev/null
shots=()
for prompt in "第一镜" "第二镜 fake:delay=4000" "第三镜"; do
  shots+=("$(invoke create_storyboard_shot "{\"input\":{\"project_id\":$work,\"chapter_id\":$chapter,\"image_prompt\":\"$prompt\"}}" | jq -r .data)")
done

cat > "$T/script.txt" <<SCRIPT
generate_chapter_images {"chapterId":$chapter}
until storyboard://image-progress {"shotId":${shots[1]},
sleep 500
cancel_chapter_images {"chapterId":$chapter}
SCRIPT
out=$("$tzdev" script "$T/script.txt")

check "batch answered" "true" "$(echo "$out" | jq -r 'select(.call == "generate_chapter_images") | .ok')"
check "cancel answered" "true null" "$(echo "$out" | jq -r 'select(.call == "cancel_chapter_images") | "\(.ok) \(.data)"')"
progress=$(echo "$out" | jq -r 'select(.event == "storyboard://image-progress") | .payload | "\(.shotId) \(.phase) \(.ok)"' | tr '\n' '|')
check "progress" "${shots[0]} start true|${shots[0]} done true|${shots[1]} start true|" "$progress"
row=$(invoke list_media_tasks_for_shot "{\"shotId\":${shots[1]},\"kind\":\"image\"}" | jq -r '.data[0] | "\(.status) \(.error)"')
check "second row" "cancelled 已取消" "$row"
check "third shot untouched" "0" "$(invoke list_media_tasks_for_shot "{\"shotId\":${shots[2]},\"kind\":\"image\"}" | jq '.data | length')"
prompts=$(curl -s "$base/__fake/requests" | jq -r '.[] | select(.path == "/v1/images/generations") | .body | fromjson | .prompt' |
  grep -o '第.镜' | tr '\n' '|')
check "provider asked" "第一镜|第二镜|" "$prompts"
exit $((fails > 0))
