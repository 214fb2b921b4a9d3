#!/usr/bin/env bash
# The whole-book job killed with SIGKILL in the middle of a chapter, then started again by a new process: the
# database is whole, the chapters written before the kill keep their text and summary, the chapter being
# written keeps nothing of its partial text, and the new job goes on from the first chapter still without
# text, closing every chapter it announces.
set -euo pipefail
tzdev=$1
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"

start_fake "$tzdev" --log "$T/requests.log"
base=$fake_base
db="$T/com.tessaly.zoriv/app.db"

invoke() { "$tzdev" invoke "$1" "$2" | tail -n1; }
replies() {  # replies JSON-ARRAY: what the fake answers next, in order
  curl -s -XPOST "$base/__fake/reset" -d "" >/dev/null
  curl -s -XPOST "$base/__fake/script" -d "{\"route\":\"*\",\"replies\":$1}" >/dev/null
}
sql() { sqlite3 -separator ' ' "$db" "$1"; }
events() { jq -r 'select(.event == "ai://book-gen") | .payload | "\(.phase) \(.current) \(.total) \(.title) \(.error)"' | tr '\n' '|'; }

"$tzdev" init >/dev/null
work=$(invoke create_project '{"input":{"title":"断电","content_type":"course"}}' | jq -r .data)
invoke create_provider "{\"input\":{\"name\":\"p\",\"endpoint\":\"$base/v1\",\"model\":\"m\",\"kind\":\"chat\",\"api_key\":\"sk-cli\"}}" >/dev/null
ids=()
for t in 甲 乙 丙; do
  ids+=("$(invoke create_chapter "{\"input\":{\"project_id\":$work,\"title\":\"$t\",\"outline\":\"章纲$t\"}}" | jq -r .data)")
done

# ---- the first process: 甲 is written at once, 乙 arrives slowly and the process is killed meanwhile ----
# 乙's text takes about 25 s to arrive: on a busy machine the kill below still lands in its middle.
slow="乙的正文写得$(printf '很慢%.0s' $(seq 1 120))"
replies "[{\"text\":\"甲的正文\"},{\"text\":\"甲摘要\"},{\"text\":\"$slow\",\"gap_ms\":400}]"
printf '%s\n' "generate_all_chapters {\"projectId\":$work,\"skipFailed\":true,\"autoRevise\":false}" "sleep 60000" \
  > "$T/first.txt"
"$tzdev" script "$T/first.txt" > "$T/first.out" 2>/dev/null &
job=$!
bg_pids+=("$job")
writing=0
for _ in $(seq 1 600); do
  # The third request (乙's) is out.
  [ "$(grep -c '"phase":"writing"' "$T/first.out" 2>/dev/null || true)" -ge 2 ] &&
    [ "$(wc -l < "$T/requests.log")" -ge 3 ] && writing=1 && break
  sleep 0.1
done
[ "$writing" = 1 ] || { echo "FAIL 乙 was never requested: $(cat "$T/first.out")"; exit 1; }
# Time for its first piece (sent after 0.4 s) to be read.
sleep 0.6
kill -9 "$job"
wait "$job" 2>/dev/null || true

check "killed: first run's events" "writing 0 3 甲 |done 1 3 甲 |writing 1 3 乙 |" "$(events < "$T/first.out")"
check "killed: database whole" "ok" "$(sql "PRAGMA integrity_check")"
check "killed: texts" "甲的正文 4 甲摘要| 0 | 0 |" \
  "$(sql "SELECT content || ' ' || word_count || ' ' || summary FROM chapter WHERE project_id = $work ORDER BY id" | tr '\n' '|')"
check "killed: no version" "0" "$(sql "SELECT COUNT(*) FROM chapter_version")"

# ---- a new process: the job goes on from 乙 ----
replies '[{"text":"乙的正文"},{"text":"乙摘要"},{"text":"丙的正文"},{"text":"丙摘要"}]'
out=$(printf '%s\n' "generate_all_chapters {\"projectId\":$work,\"skipFailed\":true,\"autoRevise\":false}" wait \
  > "$T/second.txt" && "$tzdev" script "$T/second.txt" 2>/dev/null)
check "restart: events" "writing 0 2 乙 |done 1 2 乙 |writing 1 2 丙 |done 2 2 丙 |ended 2 2  |" "$(echo "$out" | events)"
check "restart: texts" "甲的正文 甲摘要|乙的正文 乙摘要|丙的正文 丙摘要|" \
  "$(sql "SELECT content || ' ' || summary FROM chapter WHERE project_id = $work ORDER BY id" | tr '\n' '|')"
check "restart: database whole" "ok" "$(sql "PRAGMA integrity_check")"

if [ "$fails" -eq 0 ]; then echo "book_job_restart: all checks passed"; else exit 1; fi
