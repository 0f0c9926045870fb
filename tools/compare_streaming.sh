#!/usr/bin/env bash
# Runs two builds of the tool, an earlier one and a new one, over the same
# inputs, parameter texts and options, and fails unless both write the same
# output file and the same standard error bytes with the same exit status.
# The inputs are the files of tests/data (and those of the folders given
# after the programs), each whole and in damaged variants: cut short,
# bytes changed, bytes inserted, at places drawn from a fixed seed.
#   tools/compare_streaming.sh BEFORE_EXE AFTER_EXE [FOLDER...]
#   QUILLBEAT_COMPARE_VARIANTS  damaged variants per file (default 6)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BEFORE_EXE AFTER_EXE [FOLDER...]" >&2; exit 2; }
before=$(realpath "$1")
after=$(realpath "$2")
shift 2
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
variants=${QUILLBEAT_COMPARE_VARIANTS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

argument_sets=(
  "2" "0.5" "3:1.5" "2:0.8333" "1:2 5:0.5 9:1.25" "0" "1e39"
  "--beats=0" "--beats=1" "--beats=2" "--beats=1 --beat=8" "--beats=1 --drop-beats" "--beats=0 --drop-beats"
  "--beats=2 --drop-beats --first=3" "--division=960 0.75" "--division=96 2:2" "--division=480 --beats=1"
  # Refusals and warnings: pieces that are not numbers or do not rise, a
  # parameter text read with warnings after the trace, values refused there,
  # options refused before anything is read, and no ratio at all.
  "2 3:2x" "1:2 3:" "5:2 3:1" "0:2 1:3" "1:2 9:1e39"
  "1.5.2" "3:" ":2" "1:2:3" "abc" "x:0" "1e39:2" "-3:2"
  "--beat=3 --beats=1" "--first=0 --beats=1" "--tempo=5 --beats=auto" "--division=0 2" "--unknown 2"
  "--beats=auto" "--beats=auto --write-beats" "--beats=auto --tempo=100" "--beats=1 --write-beats"
  "--beats=auto --beat=8 --tempo=90"
  "--beats=1 2" "--write-beats" "--help" "--version 2"
)

compared=0
differ=0
# Runs both programs on the file at $1 with the arguments $2.
compare() {
  local input=$1 arguments=$2 side program status
  for side in before after; do
    program=$before
    [ "$side" = after ] && program=$after
    mkdir -p "$work/$side"
    cp "$input" "$work/$side/in.mid"
    rm -f "$work/$side/in_.mid"
    # Options go before the file, pieces after it.
    local word options=() pieces=()
    for word in $arguments; do
      if [[ $word == --* ]]; then options+=("$word"); else pieces+=("$word"); fi
    done
    status=0
    (cd "$work/$side" && "$program" "${options[@]}" in.mid "${pieces[@]}" 2>stderr.bin >/dev/null) || status=$?
    echo "$status" >"$work/$side/status"
    [ -f "$work/$side/in_.mid" ] || : >"$work/$side/in_.mid"
  done
  compared=$((compared + 1))
  local part
  for part in in_.mid stderr.bin status; do
    if ! cmp -s "$work/before/$part" "$work/after/$part"; then
      echo "differs: $3 [$arguments] ($part)"
      differ=$((differ + 1))
    fi
  done
}

# Writes damaged variant $3 of file $1 to $2.
damage() {
  local file=$1 out=$2 k=$3 size at
  size=$(stat -c %s "$file")
  RANDOM=$((k * 7919 + size))
  at=$(( (RANDOM * 32768 + RANDOM) % (size > 0 ? size : 1) ))
  case $((k % 3)) in
  0) head -c "$at" "$file" >"$out" ;;
  1)
    cp "$file" "$out"
    printf "\\x$(printf %02x $((RANDOM % 256)))" | dd of="$out" bs=1 seek="$at" conv=notrunc status=none
    ;;
  2)
    { head -c "$at" "$file"; printf "\\x$(printf %02x $((RANDOM % 256)))"; tail -c +"$((at + 1))" "$file"; } >"$out"
    ;;
  esac
}

files=("$data"/*.mid "$data"/*.midi)
for folder in "$@"; do
  files+=("$folder"/*.mid "$folder"/*.midi "$folder"/*.MID)
done
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  for arguments in "${argument_sets[@]}"; do
    compare "$file" "$arguments" "$name"
  done
  for ((k = 0; k < variants; k++)); do
    damage "$file" "$work/damaged.mid" "$k"
    for arguments in "3:1.5" "1:2 5:0.5 9:1.25" "--beats=1" "--division=960 0.75"; do
      compare "$work/damaged.mid" "$arguments" "$name (variant $k)"
    done
  done
done
echo "$compared runs compared, $differ differences"
[ "$differ" -eq 0 ]
