#!/usr/bin/env bash
# Every test is listed under a stable name: no parameter printed as memory bytes, no table case known only by
# its position (a table without a name generator).
set -euo pipefail

build_dir="$(dirname "$1")"
listing="$(cd "$build_dir" && ctest -N)"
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
