#!/usr/bin/env bash
# `tz-dev serve` as a browser meets it: the media route answers byte ranges with one Content-Range and exactly
# the bytes asked for (curl, as a media element would ask), and the page comes with the window's content
# security policy.
set -uo pipefail
tzdev=$1
command -v curl >/dev/null || { echo "SKIP: no curl"; exit 0; }
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
export XDG_DATA_HOME=$T/data HOME=$T TZ=UTC

start_serve "$tzdev"
base=$serve_base
token=$serve_token

# A 1,000-byte clip in the media folder; each byte tells its position.
data=$XDG_DATA_HOME/com.tessaly.zoriv
mkdir -p "$data/storyboard_videos"
clip=$data/storyboard_videos/clip.mp4
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i * 7 % 256 for i in range(1000)))' >"$clip"
# As the page names media: the absolute path, percent-encoded whole.
url="$base/__asset/$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$clip")?token=$token"

# range  expected-status  expected-Content-Range  first-byte  length
while read -r range status content_range first length; do
  if [ "$range" = "-" ]; then args=(); else args=(-r "$range"); fi
  curl -s -D "$T/head" -o "$T/body" "${args[@]}" "$url"
  check "$range status" "$status" "$(head -n1 "$T/head" | cut -d' ' -f2)"
  ranges=$(grep -ci '^content-range:' "$T/head")
  if [ "$content_range" = "-" ]; then
    check "$range Content-Range count" 0 "$ranges"
  else
    content_range=${content_range//_/ }
    check "$range Content-Range count" 1 "$ranges"
    check "$range Content-Range" "$content_range" "$(grep -i '^content-range:' "$T/head" | cut -d' ' -f2- | tr -d '\r')"
  fi
  if [ "$status" != 416 ]; then
    check "$range bytes" "$(tail -c +$((first + 1)) "$clip" | head -c "$length" | od -An -tx1)" "$(od -An -tx1 "$T/body")"
  fi
done <<'EOF'
- 200 - 0 1000
10-19 206 bytes_10-19/1000 10 10
0-0 206 bytes_0-0/1000 0 1
990- 206 bytes_990-999/1000 990 10
-25 206 bytes_975-999/1000 975 25
-5000 206 bytes_0-999/1000 0 1000
995-2000 206 bytes_995-999/1000 995 5
1000- 416 bytes_*/1000 0 0
EOF

# The same ranges on one kept-alive connection, one after another.
fmt='%{http_code} %{size_download} %{num_connects}\n'
out=$(curl -s -o /dev/null -w "$fmt" -r 10-19 "$url" --next -s -o /dev/null -w "$fmt" -r 20-29 "$url" \
  --next -s -o /dev/null -w "$fmt" -r 30- "$url")
check "three ranges on one connection" $'206 10 1\n206 10 0\n206 970 0' "$out"

# The page carries the window's policy: scripts from this origin and the entry page's own inline script only.
# (A build without the window serves the interface from its build folder, without the policy.)
if [ -x "$(dirname "$tzdev")/TessalyZoriv" ]; then
  csp=$(curl -s -D - -o /dev/null "$base/" | grep -i '^content-security-policy:' | tr -d '\r')
  case "$csp" in
    *"default-src 'self'; script-src 'self'"*"object-src 'none'"*) ;;
    *) echo "FAIL page policy: '$csp'"; fails=$((fails + 1)) ;;
  esac
fi

[ "$fails" -eq 0 ] || exit 1
echo "ok"
