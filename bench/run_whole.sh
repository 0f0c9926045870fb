#!/usr/bin/env bash
# Times whole runs of `Quillbeat FILE 3:1.5` against copying the file with
# `dd bs=1M` and against the floor program (read the file, write it to a new
# file, nothing else) on generated files of 1 MB, 10 MB and 100 MB, and
# checks the targets on the 100 MB file:
#   - a run takes at most 4x the time of the copy by dd;
#   - its peak memory is at most 64 MiB, whatever the file's size (a run
#     reads the file twice and holds only what the stages look at);
#   - with QUILLBEAT_BENCH_BEFORE naming an earlier build's Quillbeat, the
#     10 MB run is no slower than that build's.
# With the 100 MB size it also times the generated file played as a take at
# a drifting tempo with a tap on every beat (quillbeat_generate --taps): a
# run that maps the taps onto beats (--beats=16, the tap track) against a
# run of 3:1.5 on the same take, each RUNS times; the beat-mapped run takes
# at most 1.3x the time of the single-ratio run, and its peak memory is at
# most 2.5x the take's size.
#
# usage: bench/run_whole.sh [--large] [--hostile] [BUILD_DIR [RUNS]]
#   --large    also runs a generated 1 GB file (the tool, the plain copy and
#              dd twice each, the second run counted; about 2 GB of disk for
#              a moment): at most 4x dd, at most 10.5x the 100 MB run's
#              time, at most 64 MiB; a format 0 file of one 1 GB track,
#              once, within 64 MiB; and, once each, within 64 MiB, the 1 GB
#              file and the one 1 GB track with a text, a marker, a system
#              exclusive or a sequencer-specific event on every beat
#              (quillbeat_generate --texts, --one-track-texts)
#   --huge     also runs, once, a generated 4 GB file of several tracks
#              (8 GB of disk for a moment), and the same with an event on
#              every beat (--texts), each within 64 MiB
#   --hostile  also runs, once, the file whose tracks cost the most memory
#              for its size: 10 million tracks of one End of Track each
#              (40 MB), within 64 MiB
#   BUILD_DIR  a build of the project with the benchmarks (default
#              build-release, configured with -DCMAKE_BUILD_TYPE=Release);
#              this script builds nothing
#   RUNS       runs of each program per size (default 5), after one run of
#              each that is not counted; medians are shown
#   QUILLBEAT_BENCH_SIZES  overrides the sizes, e.g. "1M 10M"
#   QUILLBEAT_BENCH_BEFORE an earlier build's Quillbeat, timed on the 10 MB file
#
# The floor runs twice: as a plain copy (the yardstick of the targets) and
# with --huge-pages, its buffer in huge pages as the tool's are ("hp fl." and
# the tool's ratio to it, "hp rt."), which shows how much of a plain copy is
# page faults on this machine.
#
# Wall time is taken around each process; peak memory is the maximum
# resident set size that GNU time reports (%M). The files live in a
# temporary directory that is removed at the end, and each large file as
# soon as its runs are done. Exits 1 when a target is missed.
set -euo pipefail

large=0
huge=0
hostile=0
while [[ ${1:-} == --* ]]; do
    case $1 in
    --large) large=1 ;;
    --huge) huge=1 ;;
    --hostile) hostile=1 ;;
    *)
        echo "unknown option $1" >&2
        exit 2
        ;;
    esac
    shift
done

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-release}
runs=${2:-5}
sizes=${QUILLBEAT_BENCH_SIZES:-"1M 10M 100M"}
start_measure_and_ratio=3:1.5
hostile_tracks=10000000
before=${QUILLBEAT_BENCH_BEFORE:-}
memory_limit_mib=64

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
# A run that fails ends the script, unless the command is preceded by
# "any-status" (the hostile file, which the writer refuses).
measure() {
    local begin end any_status=0
    if [[ $1 == any-status ]]; then
        any_status=1
        shift
    fi
    begin=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1 && ((!any_status)); then
        echo "failed: $*" >&2
        exit 2
    fi
    end=$(date +%s%N)
    echo "$(((end - begin) / 1000)) $(tail -n 1 "$work/rss")"
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

row() { # size bytes tool-us tool-kb floor-us floor-kb hp-us (or "-") dd-us
    awk -v size="$1" -v bytes="$2" -v tu="$3" -v tk="$4" -v fu="$5" -v fk="$6" -v hu="$7" -v du="$8" 'BEGIN {
        hp = hu == "-" ? sprintf("%9s %7s", "-", "-") : sprintf("%9.3f %6.2fx", hu / 1e6, tu / hu)
        printf "%-6s %11d %9.3f %9.3f %6.2fx %9.3f %6.2fx %s %9.1f %9.1f\n",
            size, bytes, tu / 1e6, du / 1e6, tu / du, fu / 1e6, tu / fu, hp, tk / 1024, fk / 1024
    }'
}

echo "Quillbeat FILE $start_measure_and_ratio against the floor, median of $runs runs"
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
echo "build: $build (sources ${source_dir:-unknown} at $(git -C "${source_dir:-$root}" rev-parse --short HEAD 2>/dev/null || echo unknown))"
echo "load: $(uptime | sed 's/.*load average/load average/')"
echo
printf '%-6s %11s %9s %9s %7s %9s %7s %9s %7s %9s %9s\n' \
    size bytes 'tool s' 'dd s' 'dd rt.' 'floor s' ratio 'hp fl. s' 'hp rt.' 'tool MiB' 'floor MiB'

declare -A tool_us tool_kb floor_us floor_kb dd_us file_bytes
for size in $sizes; do
    file=$work/generated_$size.mid
    "$generate" "$file" "$size"
    file_bytes[$size]=$(stat -c %s "$file")
    : >"$work/tool" && : >"$work/floor" && : >"$work/hp" && : >"$work/dd" && : >"$work/before"
    # One run of each first, not counted: it pages in the programs and the
    # file, and memory freed by a large run makes the next one cheaper.
    for ((i = -1; i < runs; ++i)); do
        # Each program writes a fresh file, as on a first run.
        rm -f "$work/generated_${size}_.mid" "$work/floor_$size.mid" "$work/hp_$size.mid"
        tool_run=$(measure "$tool" "$file" "$start_measure_and_ratio")
        floor_run=$(measure "$floor" "$file" "$work/floor_$size.mid")
        hp_run=$(measure "$floor" --huge-pages "$file" "$work/hp_$size.mid")
        rm -f "$work/dd_$size.mid"
        dd_run=$(measure dd if="$file" of="$work/dd_$size.mid" bs=1M)
        if [[ -n $before && $size == 10M ]]; then
            rm -f "$work/generated_${size}_.mid"
            before_run=$(measure "$before" "$file" "$start_measure_and_ratio")
            ((i >= 0)) && echo "$before_run" >>"$work/before"
        fi
        if ((i >= 0)); then
            echo "$tool_run" >>"$work/tool"
            echo "$floor_run" >>"$work/floor"
            echo "$hp_run" >>"$work/hp"
            echo "$dd_run" >>"$work/dd"
        fi
    done
    dd_us[$size]=$(cut -d' ' -f1 "$work/dd" | median)
    if [[ -s $work/before ]]; then
        before_10m_us=$(cut -d' ' -f1 "$work/before" | median)
    fi
    tool_us[$size]=$(cut -d' ' -f1 "$work/tool" | median)
    tool_kb[$size]=$(cut -d' ' -f2 "$work/tool" | median)
    floor_us[$size]=$(cut -d' ' -f1 "$work/floor" | median)
    floor_kb[$size]=$(cut -d' ' -f2 "$work/floor" | median)
    row "$size" "${file_bytes[$size]}" "${tool_us[$size]}" "${tool_kb[$size]}" "${floor_us[$size]}" \
        "${floor_kb[$size]}" "$(cut -d' ' -f1 "$work/hp" | median)" "${dd_us[$size]}"
    rm -f "$file" "$work/generated_${size}_.mid" "$work/floor_$size.mid" "$work/hp_$size.mid" "$work/dd_$size.mid"
done

# A generated file with an event the stages only move on every beat (a
# text, a marker, a system-exclusive or a sequencer-specific event), once:
#   once_with_texts NAME OPTION SIZE
once_with_texts() {
    local name=$1 file=$work/$1.mid
    "$generate" "$2" "$file" "$3"
    file_bytes[$name]=$(stat -c %s "$file")
    read -r tool_us[$name] tool_kb[$name] < <(measure "$tool" "$file" "$start_measure_and_ratio")
    rm -f "$file" "$work/${name}_.mid"
    awk -v name="$name" -v bytes="${file_bytes[$name]}" -v tu="${tool_us[$name]}" -v tk="${tool_kb[$name]}" 'BEGIN {
        printf "%s, %.0f bytes: %.3f s, %.1f MiB\n", name, bytes, tu / 1e6, tk / 1024
    }'
}

# The 1 GB file: each program runs twice in a row, and only its second run
# counts. The first is shown as "1G 1st": on a virtual machine whose host
# takes back freed memory, a first run that needs gigabytes waits for the
# host to provide them again.
if ((large)); then
    file=$work/generated_1G.mid
    "$generate" "$file" 1G
    file_bytes[1G]=$(stat -c %s "$file")
    declare -A first_us first_kb
    for program in tool floor dd; do
        for pass in first counted; do
            if [[ $program == tool ]]; then
                rm -f "$work/generated_1G_.mid"
                read -r us kb < <(measure "$tool" "$file" "$start_measure_and_ratio")
            elif [[ $program == floor ]]; then
                rm -f "$work/floor_1G.mid"
                read -r us kb < <(measure "$floor" "$file" "$work/floor_1G.mid")
            else
                rm -f "$work/dd_1G.mid"
                read -r us kb < <(measure dd if="$file" of="$work/dd_1G.mid" bs=1M)
            fi
            if [[ $pass == first ]]; then
                first_us[$program]=$us first_kb[$program]=$kb
            elif [[ $program == tool ]]; then
                tool_us[1G]=$us tool_kb[1G]=$kb
            elif [[ $program == floor ]]; then
                floor_us[1G]=$us floor_kb[1G]=$kb
            else
                dd_us[1G]=$us
            fi
        done
    done
    rm -f "$file" "$work/generated_1G_.mid" "$work/floor_1G.mid" "$work/dd_1G.mid"
    row "1G 1st" "${file_bytes[1G]}" "${first_us[tool]}" "${first_kb[tool]}" "${first_us[floor]}" "${first_kb[floor]}" - "${first_us[dd]}"
    row 1G "${file_bytes[1G]}" "${tool_us[1G]}" "${tool_kb[1G]}" "${floor_us[1G]}" "${floor_kb[1G]}" - "${dd_us[1G]}"

    file=$work/one_track.mid
    "$generate" --one-track "$file" 1G
    file_bytes[one]=$(stat -c %s "$file")
    # Its positions stay within 32 bits, as a sequencer writes them, and so
    # do they stretched by 3:1.5: the run writes its result.
    read -r tool_us[one] tool_kb[one] < <(measure "$tool" "$file" "$start_measure_and_ratio")
    rm -f "$file" "$work/one_track_.mid"
    awk -v bytes="${file_bytes[one]}" -v tu="${tool_us[one]}" -v tk="${tool_kb[one]}" 'BEGIN {
        printf "one track (format 0), %d bytes: %.3f s, %.1f MiB\n", bytes, tu / 1e6, tk / 1024
    }'
    once_with_texts texts1G --texts 1G
    once_with_texts one_texts1G --one-track-texts 1G
fi

# The 4 GB file of several tracks, once.
if ((huge)); then
    file=$work/generated_4G.mid
    "$generate" "$file" 4G
    file_bytes[4G]=$(stat -c %s "$file")
    read -r tool_us[4G] tool_kb[4G] < <(measure "$tool" "$file" "$start_measure_and_ratio")
    rm -f "$work/generated_4G_.mid"
    read -r dd_us[4G] _ < <(measure dd if="$file" of="$work/dd_4G.mid" bs=1M)
    rm -f "$file" "$work/dd_4G.mid"
    # %.0f: awk's %d stops at 2^31 - 1.
    awk -v bytes="${file_bytes[4G]}" -v tu="${tool_us[4G]}" -v tk="${tool_kb[4G]}" -v du="${dd_us[4G]}" 'BEGIN {
        printf "4G, %.0f bytes: %.3f s against dd %.3f s (%.2fx), %.1f MiB\n", bytes, tu / 1e6, du / 1e6, tu / du, tk / 1024
    }'
    once_with_texts texts4G --texts 4G
fi
echo

if ((hostile)); then
    file=$work/tracks.mid
    "$generate" --end-of-track-tracks "$file" "$hostile_tracks"
    file_bytes[hostile]=$(stat -c %s "$file")
    read -r tool_us[hostile] tool_kb[hostile] < <(measure any-status "$tool" "$file" 1)
    rm -f "$file" "$work/tracks_.mid"
    awk -v n="$hostile_tracks" -v bytes="${file_bytes[hostile]}" -v tu="${tool_us[hostile]}" -v tk="${tool_kb[hostile]}" 'BEGIN {
        printf "%d one-event tracks, %d bytes: %.3f s, %.1f MiB, %.2fx the file\n\n", n, bytes, tu / 1e6, tk / 1024, tk * 1024 / bytes
    }'

fi

# The take of the 100 MB file, with its tap track.
if [[ " $sizes " == *" 100M "* ]]; then
    file=$work/take_100M.mid
    "$generate" --taps "$file" 100M
    file_bytes[take]=$(stat -c %s "$file")
    : >"$work/beats" && : >"$work/single"
    for ((i = -1; i < runs; ++i)); do
        rm -f "$work/take_100M_.mid"
        beats_run=$(measure "$tool" --beats=16 "$file")
        rm -f "$work/take_100M_.mid"
        single_run=$(measure "$tool" "$file" "$start_measure_and_ratio")
        if ((i >= 0)); then
            echo "$beats_run" >>"$work/beats"
            echo "$single_run" >>"$work/single"
        fi
    done
    rm -f "$file" "$work/take_100M_.mid"
    beats_us=$(cut -d' ' -f1 "$work/beats" | median)
    beats_kb=$(cut -d' ' -f2 "$work/beats" | median)
    single_us=$(cut -d' ' -f1 "$work/single" | median)
    single_kb=$(cut -d' ' -f2 "$work/single" | median)
    awk -v bytes="${file_bytes[take]}" -v bu="$beats_us" -v bk="$beats_kb" -v su="$single_us" -v sk="$single_kb" 'BEGIN {
        printf "take of 100M with a tap a beat, %d bytes: --beats=16 %.3f s, %s %.3f s (%.2fx); %.1f MB (%.2fx the file) against %.1f MB\n\n",
            bytes, bu / 1e6, "'"$start_measure_and_ratio"'", su / 1e6, bu / su, bk / 1024, bk * 1024 / bytes, sk / 1024
    }'
fi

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

mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
if [[ -n ${tool_us[100M]:-} ]]; then
    check "100M: run time / dd time" "$(ratio "${tool_us[100M]}" "${dd_us[100M]}")" 4
    check "100M: peak memory, MiB" "$(mib "${tool_kb[100M]}")" "$memory_limit_mib"
    if [[ -n ${tool_us[1G]:-} ]]; then
        check "1G: run time / dd time" "$(ratio "${tool_us[1G]}" "${dd_us[1G]}")" 4
        check "run time 1G / run time 100M" "$(ratio "${tool_us[1G]}" "${tool_us[100M]}")" 10.5
        check "1G: peak memory, MiB" "$(mib "${tool_kb[1G]}")" "$memory_limit_mib"
        check "one 1G track (format 0): peak memory, MiB" "$(mib "${tool_kb[one]}")" "$memory_limit_mib"
        check "1G, an event on every beat: peak memory, MiB" "$(mib "${tool_kb[texts1G]}")" "$memory_limit_mib"
        check "one 1G track, an event on every beat: peak memory, MiB" "$(mib "${tool_kb[one_texts1G]}")" "$memory_limit_mib"
    fi
else
    echo "no 100M size: targets not checked"
fi
if [[ -n ${before_10m_us:-} && -n ${tool_us[10M]:-} ]]; then
    check "10M: run time / earlier build's run time" "$(ratio "${tool_us[10M]}" "$before_10m_us")" 1
fi
if [[ -n ${tool_kb[4G]:-} ]]; then
    check "4G: peak memory, MiB" "$(mib "${tool_kb[4G]}")" "$memory_limit_mib"
    check "4G, an event on every beat: peak memory, MiB" "$(mib "${tool_kb[texts4G]}")" "$memory_limit_mib"
fi
if [[ -n ${beats_us:-} ]]; then
    check "take: beat map time / single ratio time" "$(ratio "$beats_us" "$single_us")" 1.3
    check "take: beat map peak memory / file size" "$(ratio "$((beats_kb * 1024))" "${file_bytes[take]}")" 2.5
fi
if [[ -n ${tool_kb[hostile]:-} ]]; then
    check "one-event tracks: peak memory, MiB" "$(mib "${tool_kb[hostile]}")" "$memory_limit_mib"
fi
echo "load: $(uptime | sed 's/.*load average/load average/')"
exit $failed
