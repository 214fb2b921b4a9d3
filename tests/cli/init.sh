#!/usr/bin/env bash
# tz-dev init: creates the data folder, the migrated database and the master key, and keeps the key next time.
set -euo pipefail

tz_dev="$1"
T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
fails=0
total=0
check() {  # check DESCRIPTION EXPECTED ACTUAL
  total=$((total + 1))
  if [ "$2" == "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected [$2], got [$3]"
    fails=$((fails + 1))
  fi
}

dir="$T/com.tessaly.zoriv"
out="$(XDG_DATA_HOME="$T" "$tz_dev" init)"
check "prints the data folder" "$dir" "$out"
check "folder mode" "700" "$(stat -c %a "$dir")"
check "database exists" "yes" "$([ -f "$dir/app.db" ] && echo yes || echo no)"
check "key size" "32" "$(stat -c %s "$dir/master.key")"
check "key mode" "600" "$(stat -c %a "$dir/master.key")"
check "version and journal mode" "29 wal" "$(sqlite3 "$dir/app.db" 'PRAGMA user_version; PRAGMA journal_mode' | tr '\n' ' ' | sed 's/ $//')"
check "seeded settings" "language|sidebar_collapsed|theme" \
  "$(sqlite3 "$dir/app.db" 'SELECT key FROM app_config ORDER BY key' | tr '\n' '|' | sed 's/|$//')"
check "provider counter" "6" "$(sqlite3 "$dir/app.db" "SELECT seq FROM sqlite_sequence WHERE name = 'api_provider'")"

key_before="$(od -An -tx1 "$dir/master.key" | tr -d ' \n')"
XDG_DATA_HOME="$T" "$tz_dev" init >/dev/null
check "second run keeps the key" "$key_before" "$(od -An -tx1 "$dir/master.key" | tr -d ' \n')"

# A damaged key stops init with the display text on stderr and exit status 1; the file stays as it is.
head -c 31 /dev/zero >"$dir/master.key"
set +e
err="$(XDG_DATA_HOME="$T" "$tz_dev" init 2>&1 >/dev/null)"
status=$?
set -e
check "damaged key exit status" "1" "$status"
check "damaged key message" "主密钥文件损坏（长度非 32 字节）" "$err"
check "damaged key untouched" "31" "$(stat -c %s "$dir/master.key")"

# A database of a newer program is refused and left byte for byte.
newer="$T/newer"
mkdir -p "$newer/com.tessaly.zoriv"
sqlite3 "$newer/com.tessaly.zoriv/app.db" 'CREATE TABLE t (x); PRAGMA user_version = 30'
sum_before="$(sha256sum <"$newer/com.tessaly.zoriv/app.db")"
set +e
err="$(XDG_DATA_HOME="$newer" "$tz_dev" init 2>&1 >/dev/null)"
status=$?
set -e
check "newer database exit status" "1" "$status"
check "newer database message" "数据库版本(30)高于应用支持的版本(29), 请升级应用" "$err"
check "newer database unchanged" "$sum_before" "$(sha256sum <"$newer/com.tessaly.zoriv/app.db")"
check "no key beside a newer database" "no" "$([ -e "$newer/com.tessaly.zoriv/master.key" ] && echo yes || echo no)"

# A data folder another start left readable by everyone (the umask's 0755 and 0644) is made private.
wide="$T/wide"
XDG_DATA_HOME="$wide" "$tz_dev" init >/dev/null
chmod 644 "$wide/com.tessaly.zoriv/app.db" "$wide/com.tessaly.zoriv/master.key"
chmod 755 "$wide/com.tessaly.zoriv"
XDG_DATA_HOME="$wide" "$tz_dev" init >/dev/null
check "wide folder narrowed" "700" "$(stat -c %a "$wide/com.tessaly.zoriv")"
for f in app.db master.key; do
  check "wide $f narrowed" "600" "$(stat -c %a "$wide/com.tessaly.zoriv/$f")"
done

passed=$((total - fails))
echo "$passed passed, $fails failed"
[ "$fails" -eq 0 ]
