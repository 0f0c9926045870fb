#!/usr/bin/env bash
# Times whole runs of `Quillbeat FILE 3:1.5` against the floor program (read
# the file, write it to a new file, nothing else) on generated files of 1 MB,
# 10 MB and 100 MB, and checks the targets on the largest file:
#   - a run takes at most 3x the floor's time;
#   - its peak memory is at most 6x the file's size;
#   - the 100 MB run costs at most 11x the 10 MB run, in time and in memory.
#
# usage: bench/run_whole.sh [BUILD_DIR [RUNS]]
#   BUILD_DIR  a build of the project with the benchmarks (default
#              build-release, configured with -DCMAKE_BUILD_TYPE=Release);
#              this script builds nothing
#   RUNS       runs of each program per size (default 5), after one run of
#              each that is not counted; medians are shown
#   QUILLBEAT_BENCH_SIZES  overrides the sizes, e.g. "1M 10M"
#
# The floor runs twice: as a plain copy (the yardstick of the targets) and
# with --huge-pages, its buffer in huge pages as the tool's are ("hp fl." and
# the tool's ratio to it, "hp rt."), which shows how much of a plain copy is
# page faults on this machine.
#
# Wall time is taken around each process; peak memory is the maximum
# resident set size that GNU time reports (%M). The files live in a
# temporary directory that is removed at the end. Exits 1 when a target is
# missed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
runs=${2:-5}
sizes=${QUILLBEAT_BENCH_SIZES:-"1M 10M 100M"}
start_measure_and_ratio=3:1.5

tool=$build/Quillbeat
generate=$build/bench/quillbeat_generate
floor=$build/bench/quillbeat_floor
for program in "$tool" "$generate" "$floor" /usr/bin/time; do
    if [[ ! -x $program ]]; then
        echo "missing $program (build the project with its benchmarks first)" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillbeat-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command with its output discarded; prints "microseconds max-RSS-KB".
measure() {
    local begin end
    begin=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1; then
        echo "failed: $*" >&2
        exit 2
    fi
    end=$(date +%s%N)
    echo "$(((end - begin) / 1000)) $(tail -n 1 "$work/rss")"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Quillbeat FILE $start_measure_and_ratio against the floor, median of $runs runs"
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "build: $build (sources ${source_dir:-unknown} at $(git -C "${source_dir:-$root}" rev-parse --short HEAD 2>/dev/null || echo unknown))"
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo
printf '%-6s %11s %9s %9s %7s %9s %7s %9s %9s %9s %9s\n' \
    size bytes 'tool s' 'floor s' ratio 'hp fl. s' 'hp rt.' 'tool MB' 'floor MB' 'tool/file' 'floor/file'

declare -A tool_us tool_kb floor_us floor_kb hp_us file_bytes
for size in $sizes; do
    file=$work/generated_$size.mid
    "$generate" "$file" "$size"
    file_bytes[$size]=$(stat -c %s "$file")
    : >"$work/tool" && : >"$work/floor" && : >"$work/hp"
    # One run of each first, not counted: it pages in the programs and the
    # file, and memory freed by a large run makes the next one cheaper.
    for ((i = -1; i < runs; ++i)); do
        # Each program writes a fresh file, as on a first run.
        rm -f "$work/generated_${size}_.mid" "$work/floor_$size.mid" "$work/hp_$size.mid"
        tool_run=$(measure "$tool" "$file" "$start_measure_and_ratio")
        floor_run=$(measure "$floor" "$file" "$work/floor_$size.mid")
        hp_run=$(measure "$floor" --huge-pages "$file" "$work/hp_$size.mid")
        if ((i >= 0)); then
            echo "$tool_run" >>"$work/tool"
            echo "$floor_run" >>"$work/floor"
            echo "$hp_run" >>"$work/hp"
        fi
    done
    tool_us[$size]=$(cut -d' ' -f1 "$work/tool" | median)
    tool_kb[$size]=$(cut -d' ' -f2 "$work/tool" | median)
    floor_us[$size]=$(cut -d' ' -f1 "$work/floor" | median)
    floor_kb[$size]=$(cut -d' ' -f2 "$work/floor" | median)
    hp_us[$size]=$(cut -d' ' -f1 "$work/hp" | median)
    awk -v size="$size" -v bytes="${file_bytes[$size]}" -v tu="${tool_us[$size]}" -v tk="${tool_kb[$size]}" \
        -v fu="${floor_us[$size]}" -v fk="${floor_kb[$size]}" -v hu="${hp_us[$size]}" 'BEGIN {
        printf "%-6s %11d %9.3f %9.3f %6.2fx %9.3f %6.2fx %9.1f %9.1f %8.2fx %8.2fx\n",
            size, bytes, tu / 1e6, fu / 1e6, tu / fu, hu / 1e6, tu / hu, tk / 1024, fk / 1024, tk * 1024 / bytes, fk * 1024 / bytes
    }'
    rm -f "$file" "$work/generated_${size}_.mid" "$work/floor_$size.mid" "$work/hp_$size.mid"
done
echo

failed=0
check() { # name, value, limit
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then
        printf 'PASS  %-44s %7.2f <= %s\n' "$1" "$2" "$3"
    else
        printf 'FAIL  %-44s %7.2f >  %s\n' "$1" "$2" "$3"
        failed=1
    fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }

if [[ -n ${tool_us[100M]:-} ]]; then
    check "100M: run time / floor time" "$(ratio "${tool_us[100M]}" "${floor_us[100M]}")" 3
    check "100M: peak memory / file size" "$(ratio "$((${tool_kb[100M]} * 1024))" "${file_bytes[100M]}")" 6
    if [[ -n ${tool_us[10M]:-} ]]; then
        check "run time 100M / run time 10M" "$(ratio "${tool_us[100M]}" "${tool_us[10M]}")" 11
        check "peak memory 100M / peak memory 10M" "$(ratio "${tool_kb[100M]}" "${tool_kb[10M]}")" 11
    fi
else
    echo "no 100M size: targets not checked"
fi
echo "load: $(uptime | sed 's/.*load average/load average/')"
exit $failed
