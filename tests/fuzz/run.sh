#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan in their own build folder and runs
# each for a while, starting from its committed seed corpus.
#   bash tests/fuzz/run.sh [build-folder] [target...]
# Environment: FUZZ_SECONDS (each target's run, default 120), FUZZ_TIMEOUT (seconds one input may take before
# it counts as a stall, default 10), FUZZ_MAX_LEN (largest input tried, default 8192; the readers of whole
# files below get FUZZ_FILE_MAX_LEN, default 1 MiB), FUZZ_CXX (compiler).
#
# Findings (crashing, stalling or leaking inputs) are written to <build>/fuzz-findings/<target>/; new corpus
# entries go to <build>/fuzz-corpus/<target>/, never into the committed seeds. The exit status is 1 when any
# target found something.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-fuzz}
[ $# -gt 0 ] && shift
seconds=${FUZZ_SECONDS:-120}
timeout=${FUZZ_TIMEOUT:-10}
max_len=${FUZZ_MAX_LEN:-8192}
file_max_len=${FUZZ_FILE_MAX_LEN:-1048576}
# Targets that read whole files (pictures, clips, audio, files other programs own): their hostile inputs are
# large, so they are tried up to a megabyte.
file_targets=" pictures mp4_header audio_tags editor_index client_config "
cxx=${FUZZ_CXX:-clang++-16}
cc=${cxx/clang++/clang}

# libstdc++ 12 offers std::expected only when the compiler announces C++20 concepts in full; clang 16 has
# them (conditionally trivial special members included) but still announces the older value.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags="$flags -D__cpp_concepts=202002L -Wno-macro-redefined"
# Stack traces of findings with function names and lines.
symbolizer=$(dirname "$(readlink -f "$(command -v "$cxx")")")/llvm-symbolizer
[ -x "$symbolizer" ] || symbolizer=$(command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DTZ_FUZZ=ON -DTZ_BUILD_SHELL=OFF -DTZ_BUILD_TESTS=OFF -DTZ_BUILD_BENCH=OFF
fi
cmake --build "$build" --target tz_fuzz -j "${FUZZ_JOBS:-4}"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi

status=0
summary=()
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  seeds="$here/tests/fuzz/corpus/$t"
  work="$build/fuzz-corpus/$t"
  findings="$build/fuzz-findings/$t"
  mkdir -p "$work" "$findings"
  log="$build/fuzz-findings/$t.log"
  len=$max_len
  [[ "$file_targets" == *" $t "* ]] && len=$file_max_len
  echo "== $t (${seconds}s)"
  set +e
  # The outer limit ends a run whose report of a stall itself hangs (a timer signal landing inside malloc).
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} timeout -s KILL $((seconds + timeout + 120)) \
    "$exe" -max_total_time="$seconds" -timeout="$timeout" \
    -max_len="$len" -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  found=$(find "$findings" -type f | wc -l)
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    summary+=("$t: FINDING (exit $rc, ${runs:-?} runs); see $log and $findings")
    tail -n 30 "$log"
  else
    summary+=("$t: ${runs:-?} runs, no finding")
  fi
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
