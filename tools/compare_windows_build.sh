#!/usr/bin/env bash
# Runs the native build and the Windows build (under wine) over the same
# inputs and parameter texts, and fails unless both write the same output
# file and the same standard error bytes with the same exit status.
#   tools/compare_windows_build.sh NATIVE_EXE WINDOWS_EXE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 NATIVE_EXE WINDOWS_EXE" >&2; exit 2; }
native=$(realpath "$1")
windows=$(realpath "$2")
data=$(cd "$(dirname "$0")/../tests/data" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

compared=0
differ=0
# Each run's arguments, FILE standing for the input: parameter texts, and
# beat maps from beats found in the notes, whose arithmetic must come out
# the same on both.
runs=("FILE 2" "FILE 3:1.5" "FILE 2:0.5" "FILE 1e39" "FILE 0" "--beats=auto FILE"
  "--beats=auto --tempo=100 --write-beats FILE")
for file in "$data"/*.mid "$data"/*.midi; do
  for run in "${runs[@]}"; do
    read -r -a arguments <<<"${run/FILE/in.mid}"
    for side in native windows; do
      mkdir -p "$work/$side"
      cp "$file" "$work/$side/in.mid"
      rm -f "$work/$side/in_.mid"
      status=0
      if [ "$side" = native ]; then
        (cd "$work/$side" && "$native" "${arguments[@]}" 2>stderr.bin) || status=$?
      else
        (cd "$work/$side" && wine "$windows" "${arguments[@]}" 2>stderr.bin) || status=$?
      fi
      echo "$status" >"$work/$side/status"
      [ -f "$work/$side/in_.mid" ] || : >"$work/$side/in_.mid"
    done
    compared=$((compared + 1))
    for part in in_.mid stderr.bin status; do
      if ! cmp -s "$work/native/$part" "$work/windows/$part"; then
        echo "differs: $(basename "$file") $run ($part)"
        differ=$((differ + 1))
        shown=1
      fi
    done
    # What each side said, so that a difference seen once can be read.
    if [ -n "${shown:-}" ]; then
      for side in native windows; do
        echo "  $side: status $(cat "$work/$side/status"), $(wc -c <"$work/$side/in_.mid") bytes written; its messages:"
        iconv -c -f CP932 -t UTF-8 "$work/$side/stderr.bin" | sed "s/^/    /" || true
      done
      shown=
    fi
  done
done
echo "$compared runs compared, $differ differences"
[ "$differ" -eq 0 ]
