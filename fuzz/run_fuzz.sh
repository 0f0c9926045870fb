#!/usr/bin/env bash
# Builds the pipeline fuzzer (clang, in build-fuzz) and runs it for the given
# number of seconds (default 60) on the seed inputs. Any crash, leak,
# sanitizer report, failed check, timeout or memory blow-up is copied into
# tests/fuzz-regressions/, where the regression test replays it, and the
# script exits non-zero. An input is slow only past the timeout: under the
# sanitizers the check runs the tool on an input several times, and a long
# sparse take whose beats are found in its notes takes tens of seconds.
# Usage: fuzz/run_fuzz.sh [SECONDS] [further libFuzzer options]
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$repo/build-fuzz"
regressions="$repo/tests/fuzz-regressions"

cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLBEAT_FUZZ=ON -DQUILLBEAT_TESTS=OFF -DQUILLBEAT_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_pipeline

work="$(mktemp -d "${TMPDIR:-/tmp}/quillbeat-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/seeds" "$work/crashes" "$work/tmp"
"$repo/fuzz/make_seeds.sh" "$work/seeds"
# Earlier finds start the run too.
cp "$regressions"/* "$work/seeds/" 2>/dev/null || true

status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
TMPDIR="$work/tmp" \
  "$build/fuzz/fuzz_pipeline" "$work/corpus" "$work/seeds" \
    -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=30 -report_slow_units=30 \
    -dict="$repo/fuzz/midi.dict" -artifact_prefix="$work/crashes/" -print_final_stats=1 "$@" \
    >"$work/fuzz.log" 2>&1 || status=$?

found=("$work"/crashes/*)
if [ "$status" -ne 0 ] || [ -e "${found[0]}" ]; then
  tail -n 120 "$work/fuzz.log"
  mkdir -p "$regressions"
  for f in "${found[@]}"; do
    [ -e "$f" ] || continue
    cp "$f" "$regressions/"
    echo "run_fuzz.sh: saved $regressions/$(basename "$f")"
  done
  echo "run_fuzz.sh: the fuzzer failed (exit status $status)"
  exit 1
fi
grep -E '^(INFO: Seed:|#[0-9]+.*DONE|Done [0-9]+ runs|stat::)' "$work/fuzz.log" || tail -n 20 "$work/fuzz.log"
echo "run_fuzz.sh: no crash, leak or sanitizer report in $seconds seconds"
