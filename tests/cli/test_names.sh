#!/usr/bin/env bash
# Every test is listed under a stable name: no parameter printed as memory bytes, no table case known only by
# its position (a table without a name generator).
set -euo pipefail

build_dir="$(dirname "$1")"
# ctest writes Testing/Temporary/LastTest.log in the folder it runs in, even for a listing: run in the build
# folder, it replaced the record of the very run this test is part of (every failed test's output with it).
# The listing runs in a folder of its own that takes the build folder's tests in.
own="$(mktemp -d)"
trap 'rm -rf "$own"' EXIT
printf 'subdirs("%s")\n' "$build_dir" >"$own/CTestTestfile.cmake"
record="$build_dir/Testing/Temporary/LastTest.log"
record_before="$(stat -c '%i %y %s' "$record" 2>/dev/null || true)"
listing="$(cd "$own" && ctest -N)"
if [ "$(stat -c '%i %y %s' "$record" 2>/dev/null || true)" != "$record_before" ]; then
  echo "FAIL: listing the tests rewrote $record"
  exit 1
fi
total="$(grep -c '^ *Test *#' <<<"$listing" || true)"
if [ "$total" -lt 100 ]; then
  echo "FAIL: ctest -N listed only $total tests in $build_dir"
  exit 1
fi
bad="$(grep -E '^ *Test *#[0-9]+: ' <<<"$listing" | grep -E 'byte object|GetParam|/[0-9]+$' || true)"
if [ -n "$bad" ]; then
  echo "FAIL: tests without a stable name:"
  echo "$bad"
  exit 1
fi
echo "ok: $total test names"
