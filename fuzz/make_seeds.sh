#!/usr/bin/env bash
# Builds the fuzzer's seed inputs: every MIDI file of tests/data, and of the
# folder QUILLBEAT_CORPUS names when it is set, each under a few parameter
# prefixes. Each prefix is two bytes that pick entries of the parameter table
# in PipelineCheck.cpp:
#   00 00  no start measure, no ratio (0:1, the file rewritten as read)
#   03 03  2:2
#   07 08  2.5:0.9
#   04 05  3:0.5
# and a few that pick argument lists of its option table instead:
#   41 00              --beats=1
#   49 00              --beats=1 --drop-beats
#   4B 00              --beats=0 --division=960
#   51 02 03 03 07 08  the pieces 2:2 and 2.5:0.9
# The example take, examples/take.mid, is a seed too, beat-mapped by its
# tap track (43 00, --beats=3; 64 00, --beats=3 --drop-beats --first=2).
# Usage: fuzz/make_seeds.sh OUTPUT_DIR
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: $0 OUTPUT_DIR}"
corpus="${QUILLBEAT_CORPUS:-}"
mkdir -p "$out"

prefixes=('\x00\x00' '\x03\x03' '\x07\x08' '\x04\x05' '\x41\x00' '\x49\x00' '\x4B\x00' '\x51\x02\x03\x03\x07\x08')
count=0
shopt -s nullglob
if [ -n "$corpus" ] && [ ! -d "$corpus" ]; then
  echo "make_seeds.sh: QUILLBEAT_CORPUS names no folder: $corpus" >&2
  exit 1
fi
for file in ${corpus:+"$corpus"/*.mid*} "$repo"/tests/data/*.mid*; do
  [ -f "$file" ] || continue
  name="$(basename "$file")"
  for i in "${!prefixes[@]}"; do
    { printf "${prefixes[$i]}"; cat "$file"; } > "$out/$i-$name"
    count=$((count + 1))
  done
done
for prefix in '\x43\x00' '\x64\x00'; do
  { printf "$prefix"; cat "$repo/examples/take.mid"; } > "$out/take-$count.mid"
  count=$((count + 1))
done
echo "make_seeds.sh: $count seeds in $out" >&2
