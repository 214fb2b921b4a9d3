#!/usr/bin/env bash
# Streamed chapter and workspace generation, the whole-book job and the summary job, driven from tz-dev
# scripts against the fake-provider program and checked in the database with sqlite3: the events, the
# requests the provider saw (and when), retries, the breaker, the workspace cancel key, text the writer types
# while the job runs, and the closing event of a job that cannot start.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

start_fake "$tzdev" --log "$T/requests.log"
base=$fake_base
db="$T/com.tessaly.zoriv/app.db"

invoke() { "$tzdev" invoke "$1" "$2" | tail -n1; }
# Runs the lines as a tz-dev script; the warnings it logs go to $T/warnings.
script() {
  printf '%s\n' "$@" > "$T/script.txt"
  "$tzdev" script "$T/script.txt" 2> "$T/warnings"
}
replies() {  # replies JSON-ARRAY: what the fake answers next, in order
  curl -s -XPOST "$base/__fake/reset" -d "" >/dev/null
  mark=$(wc -l < "$T/requests.log")
  curl -s -XPOST "$base/__fake/script" -d "{\"route\":\"*\",\"replies\":$1}" >/dev/null
}
# The requests logged since the last `replies`.
logged() { tail -n +$((mark + 1)) "$T/requests.log"; }
bodies() { logged | jq -c '.body | fromjson'; }
sql() { sqlite3 -separator ' ' "$db" "$1"; }
events() { jq -r --arg e "$1" 'select(.event == $e) | .payload | "\(.kind // .phase) \(.text // "\(.current) \(.total) \(.title) \(.error)")"' | tr '\n' '|'; }

"$tzdev" init >/dev/null
novel=$(invoke create_project '{"input":{"title":"夜航","content_type":"novel"}}' | jq -r .data)
course=$(invoke create_project '{"input":{"title":"课","content_type":"course"}}' | jq -r .data)
provider="create_provider {\"input\":{\"name\":\"p\",\"endpoint\":\"$base/v1\",\"model\":\"m\",\"kind\":\"chat\",\"api_key\":\"sk-cli-gen\"}}"
chapter() {  # chapter WORK TITLE CONTENT OUTLINE
  invoke create_chapter "{\"input\":{\"project_id\":$1,\"title\":\"$2\",\"content\":\"$3\",\"outline\":\"$4\"}}" | jq -r .data
}

# ---- no chat provider yet: each job still closes its row ----
ch_sum=$(chapter "$course" "有正文" "一段正文" "")
out=$(script "generate_all_chapters {\"projectId\":$course,\"skipFailed\":true,\"autoRevise\":false}" \
  "summarize_all_chapters {\"projectId\":$course}")
no_provider="尚未配置聊天 AI 供应商，请在 设置 → 聊天 添加并启用"
check "book job without a provider" "failed 0 0  $no_provider|" "$(echo "$out" | events ai://book-gen)"
check "summary job without a provider" "ended 0 0  $no_provider|" "$(echo "$out" | events ai://summary-gen)"
invoke "${provider%% *}" "${provider#* }" >/dev/null

# ---- a chapter with text, auto_revise off ----
ch1=$(chapter "$novel" "雨夜" "旧的正文" "林夜归镇")
replies '[{"text":"新的一章正文"}]'
out=$(script "ai_generate_chapter {\"request\":{\"project_id\":$novel,\"chapter_id\":$ch1,\"auto_revise\":false}}")
check "chapter reply" "true null" "$(echo "$out" | jq -r 'select(.call) | "\(.ok) \(.data)"')"
check "chapter events" "delta 新的一章|delta 正文|done 新的一章正文|" "$(echo "$out" | events ai://chapter-stream)"
check "old text kept as a version" "ai_chapter 旧的正文" "$(sql "SELECT source, content FROM chapter_version WHERE chapter_id = $ch1")"
check "chapter row unchanged" "旧的正文" "$(sql "SELECT content FROM chapter WHERE id = $ch1")"
check "chapter request" "true 0.85 8192 m" "$(bodies | jq -r '"\(.stream) \(.temperature) \(.max_tokens) \(.model)"')"
check "novel chapter task" "true true" \
  "$(bodies | jq -r '"\(.messages[0].content | startswith("你是资深中文网络小说写手。")) \(.messages[1].content | contains("【写作任务】请写出本章《雨夜》的完整正文。"))"')"

# ---- 503, 503, then a stream; a cut after a delta ----
replies '[{"status":503,"message":"busy"},{"status":503,"message":"busy"},{"text":"第三次"},{"text":"半截正文","drop":true},{"text":"never"}]'
out=$(script "ai_generate_chapter {\"request\":{\"project_id\":$novel,\"chapter_id\":$ch1,\"auto_revise\":false}}" wait \
  "ai_generate_chapter {\"request\":{\"project_id\":$novel,\"chapter_id\":$ch1,\"auto_revise\":false}}")
check "retried replies" "true null|false PROVIDER_NETWORK|" \
  "$(echo "$out" | jq -r 'select(.call) | "\(.ok) \(.data // .error.code)"' | tr '\n' '|')"
gaps=$(logged | jq -s -r '[.[].at_ms] | "\(.[1] - .[0] >= 1000) \(.[2] - .[1] >= 2000) \(length)"')
check "three attempts 1 s and 2 s apart, one for the cut" "true true 4" "$gaps"
check "cut events" "delta 第三次|done 第三次|delta 半截正文|error " \
  "$(echo "$out" | events ai://chapter-stream | sed 's/error [^|]*|$/error /')"

# ---- cancel in a slow stream; a novel would otherwise be revised ----
replies '[{"text":"一二三四五六七八九十一二三四五六七八九十","gap_ms":300}]'
out=$(script "ai_generate_chapter {\"request\":{\"project_id\":$novel,\"chapter_id\":$ch1}}" "until ai://chapter-stream" \
  "cancel_workspace_ai {}")
check "cancel replies" "cancel_workspace_ai true null|ai_generate_chapter true null|" \
  "$(echo "$out" | jq -r 'select(.call) | "\(.call) \(.ok) \(.data)"' | tr '\n' '|')"
stream=$(echo "$out" | events ai://chapter-stream)
check "cancelled: done with a prefix, no revising" "yes" \
  "$(echo "$stream" | grep -Eq '^(delta [^|]+\|)+done 一二三四[^|]*\|$' && [[ $stream != *"done 一二三四五六七八九十一二三四五六七八九十|"* ]] && echo yes || echo "no: $stream")"
check "one request" "1" "$(logged | wc -l)"

# ---- ai_generate: unblock with the caller's context, then a 503 ----
replies '[{"text":"方向一"},{"status":503,"message":"busy"},{"text":"never"}]'
req="{\"request\":{\"action\":\"卡文\",\"content\":\"  他停下了。\",\"project_id\":$novel,\"chapter_id\":$ch1,\"context\":\"洞里有蝙蝠\"}}"
out=$(script "ai_generate $req" wait "ai_generate $req")
check "workspace replies" "true null|false PROVIDER_SERVER_ERROR|" \
  "$(echo "$out" | jq -r 'select(.call) | "\(.ok) \(.data // .error.code)"' | tr '\n' '|')"
check "workspace events" "delta 方向一|done 方向一|error " "$(echo "$out" | events ai://stream | sed 's/error [^|]*|$/error /')"
first=$(bodies | head -n1)
check "unblock prompt" "true true true true 0.8" \
  "$(echo "$first" | jq -r '"\(.messages[0].content | startswith("你是中文网络小说写作教练。")) \(.messages[1].content | contains("【补充设定】\n洞里有蝙蝠")) \(.messages[1].content | contains("林夜归镇")) \(.messages[1].content | endswith("【正文】\n  他停下了。")) \(.temperature)"')"
check "503 not retried" "2" "$(logged | wc -l)"

# ---- five retryable failures open the breaker ----
replies '[{"status":503,"message":"a"},{"status":503,"message":"b"},{"status":503,"message":"c"},{"status":503,"message":"d"},{"status":503,"message":"e"},{"text":"never"}]'
call="ai_generate_chapter {\"request\":{\"project_id\":$novel,\"chapter_id\":$ch1,\"auto_revise\":false}}"
out=$(script "$call" wait "$call" wait "$call")
breaker_text="AI 供应商连续多次失败，已暂时熔断（约 30 秒后自动恢复），请稍后再试"
check "breaker replies" "PROVIDER_SERVER_ERROR|INTERNAL $breaker_text|INTERNAL $breaker_text|" \
  "$(echo "$out" | jq -r 'select(.call) | .error | if .code == "INTERNAL" then "\(.code) \(.message)" else .code end' | tr '\n' '|')"
check "the last call sends nothing" "5" "$(logged | wc -l)"
check "breaker event" "error $breaker_text|" "$(echo "$out" | events ai://chapter-stream | grep -o "error [^|]*|$")"

# ---- the whole-book job: one of three failing, skipFailed on ----
book=$(invoke create_project '{"input":{"title":"全本","content_type":"course"}}' | jq -r .data)
b1=$(chapter "$book" "甲" "" "开篇")
b2=$(chapter "$book" "乙" "" "转折")
b3=$(chapter "$book" "丙" "" "收尾")
replies '[{"text":"甲 的正文"},{"text":"甲摘要"},{"status":400,"message":"内容违规"},{"text":"丙的正文"},{"text":"丙摘要"}]'
out=$(script "generate_all_chapters {\"projectId\":$book,\"skipFailed\":true,\"autoRevise\":true}")
check "book events" "writing 0 3 甲 |done 1 3 甲 |writing 1 3 乙 |chapter_failed 1 3 乙 x|writing 2 3 丙 |done 2 3 丙 |ended 2 3  1 章失败|" \
  "$(echo "$out" | events ai://book-gen | sed 's/chapter_failed 1 3 乙 [^|]*/chapter_failed 1 3 乙 x/')"
check "book texts" "甲 的正文 4 甲摘要| 0 |丙的正文 4 丙摘要|" \
  "$(sql "SELECT content || ' ' || word_count || ' ' || summary FROM chapter WHERE id IN ($b1, $b2, $b3) ORDER BY id" | tr '\n' '|')"
check "summaries asked at 0.3 without max_tokens" "false 0.3 null|false 0.3 null|" \
  "$(bodies | jq -r 'select(.stream == false) | "\(.stream) \(.temperature) \(.max_tokens)"' | tr '\n' '|')"

# ---- text typed while the job runs; then nothing left to pick ----
typed=$(invoke create_project '{"input":{"title":"手写","content_type":"course"}}' | jq -r .data)
t1=$(chapter "$typed" "甲" "" "一")
t2=$(chapter "$typed" "乙" "" "二")
replies '[{"text":"生成的甲正文生成的甲正文","gap_ms":300}]'
out=$(script "generate_all_chapters {\"projectId\":$typed,\"skipFailed\":true,\"autoRevise\":false}" \
  "until ai://book-gen \"writing\"" "save_chapter_content {\"id\":$t1,\"content\":\"作者自己写的\"}" "save_chapter_content {\"id\":$t2,\"content\":\"作者抢先写了\"}" \
  wait "generate_all_chapters {\"projectId\":$typed,\"skipFailed\":true,\"autoRevise\":false}")
check "typed: events" "writing 0 2 甲 |skipped 0 2 甲 生成期间本章已写入正文，保留现有正文，生成结果已存为版本|skipped 0 2 乙 本章已有正文|ended 0 2  2 章跳过|failed 0 0  没有待生成的章节（需「有章纲、正文为空」；可先用 AI 生成大纲建立带章纲的章节）|" \
  "$(echo "$out" | events ai://book-gen)"
check "typed: texts stay" "作者自己写的|作者抢先写了|" "$(sql "SELECT content FROM chapter WHERE id IN ($t1, $t2) ORDER BY id" | tr '\n' '|')"
check "typed: generated text as a version" "ai_chapter 生成的甲正文生成的甲正文|" \
  "$(sql "SELECT source || ' ' || content FROM chapter_version WHERE chapter_id IN ($t1, $t2)" | tr '\n' '|')"
check "typed: one warning, naming the chapter" "1 yes" \
  "$(grep -c 'tessaly_zoriv_lib::services::ai' "$T/warnings") $(grep -q "章节 $t1 " "$T/warnings" && echo yes)"
check "typed: both starts answered" "true|true|" \
  "$(echo "$out" | jq -r 'select(.call == "generate_all_chapters") | .ok' | tr '\n' '|')"

# ---- the summary job: one failing, one blank answer ----
sumw=$(invoke create_project '{"input":{"title":"摘要"}}' | jq -r .data)
s1=$(chapter "$sumw" "甲" "甲的正文" "")
chapter "$sumw" "乙" "乙的正文" "" >/dev/null
chapter "$sumw" "丙" "丙的正文" "" >/dev/null
replies '[{"text":" 甲摘要 "},{"status":400,"message":"拒绝"},{"text":"  "}]'
out=$(script "summarize_all_chapters {\"projectId\":$sumw}")
check "summary end" "ended 1 3  2 章失败" "$(echo "$out" | events ai://summary-gen | tr '|' '\n' | grep ended)"
check "summary requests" "0.3 200|0.3 200|0.3 200|" "$(bodies | jq -r '"\(.temperature) \(.max_tokens)"' | tr '\n' '|')"
check "summary stored" "甲摘要" "$(sql "SELECT summary FROM chapter WHERE id = $s1")"

if [ "$fails" -eq 0 ]; then echo "chapter_generation: all checks passed"; else exit 1; fi
