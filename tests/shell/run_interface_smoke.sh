#!/usr/bin/env bash
# The real interface in the real window: the program starts on a fresh data folder under a virtual display and
# must paint the onboarding page, then visit every route of the interface's route table once, without a single
# policy violation, page error, failed resource or console error, and without any page showing its error
# screen. Its first start must also leave the data folder private: the folder 0700, the database, the master
# key and the log 0600.
set -uo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
# Every route but "/" (a redirect) and the onboarding page (the first screen itself), in the table's order.
routes=$(grep -oE "path(=|: )[\"']/[^\"']+[\"']" "$here/../../frontend/src/router.tsx" | sed -E "s/path(=|: )[\"'](.*)[\"']/\2/" |
  grep -vx '/onboarding' | tr '\n' ' ')
if [ -z "$routes" ]; then
  echo "FAIL - no routes found in frontend/src/router.tsx"
  exit 1
fi
if [ -z "${TZ_IN_XVFB:-}" ]; then
  export TZ_IN_XVFB=1
  exec bash "$(dirname "$0")/tools/virtual_display.sh" -s "-screen 0 1600x1000x24" -- dbus-run-session -- bash "$0" "$@"
fi
if (exec 3<>/dev/tcp/127.0.0.1/47620) 2>/dev/null; then
  echo "FAIL: port 47620 is held by a running instance; this start would be handed over to it"
  exit 1
fi
work=$(mktemp -d)
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$XDG_DATA_HOME" "$HOME"
data="$XDG_DATA_HOME/com.tessaly.zoriv"
umask 022
TZ_PAGE_PROBE="walk $routes" "$bin" >"$work/out.txt" 2>"$work/err.txt" &
pid=$!
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null; }
cleanup() { kill_tree "$pid"; wait "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }

end=$((SECONDS + 120))
until grep -q '^tz-probe first-screen' "$work/out.txt"; do
  if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $end ]; then
    if ! kill -0 "$pid" 2>/dev/null && wait "$pid" && [ ! -s "$work/out.txt" ]; then
      echo "FAIL - the start ended at once: another instance took port 47620 meanwhile and was asked to show itself"
      exit 1
    fi
    echo "FAIL - the onboarding page was never painted"
    echo "--- stdout"; tail -40 "$work/out.txt"; echo "--- stderr"; tail -40 "$work/err.txt"
    exit 1
  fi
  sleep 0.2
done
echo "ok - the onboarding page was painted"

# The probe walks the routes itself, each until its page has loaded and settled.
end=$((SECONDS + 30 + 25 * $(wc -w <<<"$routes")))
until grep -q '^tz-probe walk-done' "$work/out.txt"; do
  if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $end ]; then
    fail "the walk over the routes did not finish; visited:"$'\n'"$(grep '^tz-probe route' "$work/out.txt")"
    break
  fi
  sleep 0.2
done
for r in $routes; do
  if grep -q "^tz-probe route $r " "$work/out.txt"; then echo "ok - $r was visited"; else fail "$r was not visited"; fi
done

problems=$(grep -h '^tz-probe problem' "$work/out.txt")
[ -z "$problems" ] || fail "the page met problems:"$'\n'"$problems"
console=$(grep -hE '^CONSOLE [A-Z-]+ ERROR' "$work/out.txt" "$work/err.txt")
[ -z "$console" ] || fail "the page's console has errors:"$'\n'"$console"
[ -z "$problems$console" ] && echo "ok - no policy violation, page error, failed resource or console error"

mode() { stat -c %a "$1" 2>/dev/null || echo missing; }
for want in "700 $data" "600 $data/app.db" "600 $data/master.key" "600 $data/logs/TessalyZoriv.log"; do
  m=${want%% *} f=${want#* }
  got=$(mode "$f")
  if [ "$got" = "$m" ]; then echo "ok - ${f#"$XDG_DATA_HOME"/} is $m"; else fail "${f#"$XDG_DATA_HOME"/} is $got, not $m"; fi
done
for f in "$data/app.db-wal" "$data/app.db-shm"; do
  [ -e "$f" ] || continue
  got=$(mode "$f")
  if [ "$got" = 600 ]; then echo "ok - ${f#"$XDG_DATA_HOME"/} is 600"; else fail "${f#"$XDG_DATA_HOME"/} is $got, not 600"; fi
done

[ $failures -eq 0 ] && echo "interface smoke test passed"
[ $failures -eq 0 ]
